#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

namespace fs = std::filesystem;

Result<std::string> read_file(const fs::path& path);
// The same for a file that must be a regular one: a link is not followed, and a folder,
// a pipe or a device is refused with a File error (a pipe never holds the read up).
Result<std::string> read_regular_file(const fs::path& path);

// Writes every byte to an open descriptor, retrying short writes and interruptions.
Result<void> write_all(int fd, const char* data, std::size_t size);

// Writes `bytes` to `temporary`, flushes it to the disk, renames it over `path` and
// flushes the folder, so a cut-short write leaves either the old or the new file.
// `temporary` defaults to `path` followed by ".tmp".
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, fs::path temporary = {});

// Creates the folder and its missing parents; an existing folder is success. Never throws.
Result<void> create_dirs(const fs::path& path);

// Creates the folder and its missing parents, and makes the folder itself (not its
// parents) the owner's alone, also when it was there already, open to others: it holds
// what the server answered, or the web view's data. Narrowing is best effort.
Result<void> create_private_dirs(const fs::path& dir);
// A File error that names what it concerns: "<the system's text> (os error N): <path>".
AppError file_error(int error, const fs::path& path);
// A File error with the path it concerns appended the same way; other errors unchanged.
AppError naming_path(AppError error, const fs::path& path);

}  // namespace qm
