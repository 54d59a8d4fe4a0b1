#pragma once
// Paths compared as places: the one "is inside" rule every module uses, and the two forms
// a path is judged in, as it is written and where it leads.

#include <filesystem>

namespace qm::places {

namespace fs = std::filesystem;

// Windows reads the names of drive C: letter case aside, and so does Wine in a prefix.
enum class LetterCase { exact, blind };

// `inner` is `outer` or lies below it, name by name, both taken lexically first (".",
// repeated and trailing separators dropped, "a/.." taken away). Nothing lies within an
// empty path. The paths are compared as given: a check that must follow links passes
// physical_path()s.
bool path_within(const fs::path& inner, const fs::path& outer, LetterCase letter_case = LetterCase::exact);

// The path as it is written: absolute (against the working folder), "." and ".." taken
// lexically, without a trailing separator.
fs::path lexical_path(const fs::path& p);

// Where the path leads: absolute, every link on its way followed (the last one too, and a
// dangling one), ".." taken where the kernel takes it (after the link before it). What is
// not there yet is kept as written. Touches the file system: call it off the executor.
fs::path physical_path(const fs::path& p);

// path_within of where both lead.
bool physically_within(const fs::path& inner, const fs::path& outer);

}  // namespace qm::places
