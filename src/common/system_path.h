#pragma once
// What the system takes as a path, and the one way a text becomes one.
//
// A path reaches every system call as a C string, which ends at its first NUL: a text
// holding one would be judged whole (is it a guarded place, is it the game's folder?) and
// then used cut short, naming the folder before the NUL. So no text becomes a path
// anywhere but here, and here a text the file system cannot hold as given is refused. On
// this system that is a text with a NUL: every other byte is a byte of some name. State
// files, command arguments and the server's rules all read their paths through this.

#include "common/json.h"
#include "common/result.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace qm {

// The links the kernel follows while it resolves one path (MAXSYMLINKS); an open that
// would need more fails with ELOOP.
inline constexpr int kMaxLinksOnPath = 40;

// The text as a path, unchanged; a Message error where it holds a NUL.
Result<std::filesystem::path> path_from_text(std::string_view text);

// A JSON string read as a path through path_from_text, so that a record or an argument
// naming a path can only be read as one.
template <>
struct JsonAs<std::filesystem::path> {
    static Result<std::filesystem::path> read(const json& v, std::string_view what)
    {
        QM_TRY(std::string text, JsonAs<std::string>::read(v, what));
        return path_from_text(text);
    }
};
template <>
struct JsonAs<std::vector<std::filesystem::path>> {
    static Result<std::vector<std::filesystem::path>> read(const json& v, std::string_view what)
    {
        if (!v.is_array()) return json_type_error(v, "a sequence");
        std::vector<std::filesystem::path> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            QM_TRY(auto p, JsonAs<std::filesystem::path>::read(item, what));
            out.push_back(std::move(p));
        }
        return out;
    }
};

}  // namespace qm
