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
    // For a game: its end note (platform/keeper_report.h), made or emptied at the start, by
    // which a later client finds the game again; none for a helper.
    std::optional<std::filesystem::path> end_note{};
};

// The environment every program the client starts gets: the client's as the member gave it,
// with `changes` made (a value sets the variable, none removes it), as "NAME=value" texts.
// Each name once, so that a change never stands behind the entry it replaces, which the
// started program would read instead; a variable of the client's own (set_own_variable)
// left out.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// Sets a variable the client needs for itself (an option of its script engine, which each
// of its web processes reads as it starts), unless whoever started the client set it
// already: then the member's value stands, and is handed on as theirs. One the client set
// is handed to no program it starts. Call it while the client has its one thread.
void set_own_variable(const std::string& name, const std::string& value);

// The first executable regular file called `name` in the folders of $PATH, or none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

}  // namespace qm::platform
