#pragma once
// The globs of save rules. Always matched against a file's whole path below the save
// folder, written with "/":
//   ?        any one byte ("/" included)          *      any run of bytes ("/" included)
//   **       as a whole component: any number of whole folders; elsewhere as *
//   [a-z]    one character of the set ("!" or "^" first negates it)
//   {a,b}    one of the alternatives (empty alternatives are ignored)
//   / or \   the separator "/"                    else   the character itself
// Letter case counts. An unclosed "[", a range whose end precedes its start, an unclosed
// "{", a "}" without its "{" and braces inside braces do not compile.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::saves {

class SaveGlob {
public:
    // None when the pattern does not compile.
    static std::optional<SaveGlob> compile(std::string_view pattern);

    bool matches(std::string_view path) const;

    struct Program;

private:
    explicit SaveGlob(std::shared_ptr<const Program> program) : m_program(std::move(program)) {}
    std::shared_ptr<const Program> m_program;
};

// The matcher of a rule's include or exclude: none for no pattern, for one that is empty
// or only white space, and for one that does not compile (silently: a failing include then
// takes every file, a failing exclude leaves none out). A pattern is compiled untrimmed.
std::optional<SaveGlob> compile_save_glob(const std::optional<std::string>& pattern);

}  // namespace qm::saves
