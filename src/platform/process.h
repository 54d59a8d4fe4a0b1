#pragma once
// Starting programs without a shell: what a program is started with, and the environment
// it gets. What a started game is, and how it ends, is platform/game.h.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::platform {

struct ProcessSpec {
    std::filesystem::path program;  // run as given: no search on PATH, no shell
    std::vector<std::string> args;  // the arguments after the program's own name
    std::optional<std::filesystem::path> working_dir;  // none: the client's current folder
    // Changes to the client's environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // The program's standard output goes to the client's standard error (helpers whose
    // chatter belongs in the log); otherwise the client's streams are inherited.
    bool output_to_log = false;
};

// The client's environment with `changes` made (a value sets the variable, none removes
// it), as "NAME=value" texts: each name once, so that a change never stands behind the
// entry it replaces, which the started program would read instead.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// The first executable regular file called `name` in the folders of $PATH, or none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace qm::platform
