/*
 * Compiles a glob into a small nondeterministic automaton and runs it over a path. Parser turns
 * the pattern into tokens and collects its character classes; Program then links the tokens, last
 * first, into states that name each other by index. matches follows all live states side by side
 * instead of backtracking, so its work grows with path length times state count. Literals, ? and *
 * step by bytes while a class takes a whole UTF-8 character, so states can be waiting at several
 * positions at once.
 */
#include "saves/glob.h"

#include "common/text.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qm::saves {

namespace {

// ---- parsing: the pattern as a list of tokens --------------------------------------

struct Range {
    char32_t first;
    char32_t last;
};

// The ranges include both ends and may overlap; a single character is a range with equal ends.
struct CharClass {
    std::vector<Range> ranges;
    bool negated = false;
};

enum class Kind {
    Byte,             // one byte, itself
    AnyByte,          // ?
    Star,             // *
    Class,            // [...]
    Alternates,       // {a,b}
    RecursivePrefix,  // **/ at the start: no folder or any folders
    RecursiveMiddle,  // /**/ : one separator, or any folders between two
    RecursiveSuffix,  // /** at the end: a separator and then anything
};

// byte has a meaning for Byte, class_index for Class, as an index into the one class list of the
// whole pattern, and alternates for Alternates.
struct Token {
    Kind kind;
    std::uint8_t byte = 0;
    int class_index = -1;
    std::vector<std::vector<Token>> alternates{};

    static Token of(Kind k) { return Token{k, 0, -1, {}}; }
    static Token literal(char c) { return Token{Kind::Byte, static_cast<std::uint8_t>(c), -1, {}}; }
};

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// One code point of valid UTF-8 at `pos`; an invalid byte reads as U+FFFD of length 1.
char32_t decode(std::string_view s, std::size_t pos, std::size_t& len)
{
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    len = 1;
    if (c < 0x80) return c;
    // The lead byte tells the length; 0 means a continuation byte with no lead. A sequence cut off
    // by the end of the text counts as invalid too, which keeps b within the text.
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (need == 0 || pos + need > s.size()) return 0xFFFD;
    // The mask keeps the lead byte's payload bits: for C3 A9 need is 2, the mask 0x1F leaves 3,
    // and the loop makes 3 * 64 + 0x29 = 0xE9.
    char32_t cp = c & (0x3F >> (need - 1));
    for (std::size_t i = 1; i < need; ++i) {
        if ((b(pos + i) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (b(pos + i) & 0x3F);
    }
    len = need;
    return cp;
}

class Parser {
public:
    explicit Parser(std::string_view p) : m_p(p) {}

    // False when the pattern does not compile.
    bool parse(std::vector<Token>& top, std::vector<CharClass>& classes)
    {
        // The list that takes the next token: the top level, or the newest alternative while
        // inside braces.
        std::vector<Token>* current = &top;
        std::vector<std::vector<Token>> alternates;
        bool in_braces = false;
        while (m_pos < m_p.size()) {
            char c = m_p[m_pos];
            if (c == '{') {
                if (in_braces) return false;
                in_braces = true;
                alternates.assign(1, {});
                current = &alternates.back();
                ++m_pos;
            } else if (c == '}') {
                if (!in_braces) return false;
                in_braces = false;
                Token group = Token::of(Kind::Alternates);
                // Empty alternatives are dropped, so {a,,b} keeps two and {} adds no token.
                // Program::token relies on a group having at least one.
                for (auto& alt : alternates)
                    if (!alt.empty()) group.alternates.push_back(std::move(alt));
                current = &top;
                if (!group.alternates.empty()) current->push_back(std::move(group));
                ++m_pos;
            } else if (c == ',' && in_braces) {
                // Growing the vector may move its lists, so current has to be pointed at the new
                // last one.
                alternates.emplace_back();
                current = &alternates.back();
                ++m_pos;
            } else if (c == '[') {
                CharClass cls;
                if (!parse_class(cls)) return false;
                classes.push_back(std::move(cls));
                current->push_back(Token{Kind::Class, 0, static_cast<int>(classes.size() - 1), {}});
            } else if (c == '*') {
                star(*current, in_braces);
            } else if (c == '?') {
                current->push_back(Token::of(Kind::AnyByte));
                ++m_pos;
            } else {
                // A character beyond ASCII comes through here once per byte and becomes as many
                // Byte tokens. A comma outside braces is a literal as well.
                current->push_back(Token::literal(is_separator(c) ? '/' : c));
                ++m_pos;
            }
        }
        return !in_braces;
    }

private:
    // "**" counts as folders only as a whole component of the pattern's top level.
    void star(std::vector<Token>& out, bool in_braces)
    {
        bool is_double = m_pos + 1 < m_p.size() && m_p[m_pos + 1] == '*';
        if (!is_double || in_braces) {
            out.push_back(Token::of(Kind::Star));
            m_pos += is_double ? 2 : 1;
            return;
        }
        std::size_t after = m_pos + 2;
        bool at_start = m_pos == 0;
        bool after_separator = m_pos > 0 && is_separator(m_p[m_pos - 1]) && !out.empty() &&
                               out.back().kind == Kind::Byte && out.back().byte == '/';
        bool at_end = after == m_p.size();
        bool before_separator = !at_end && is_separator(m_p[after]);
        if (at_start && before_separator) {
            out.push_back(Token::of(Kind::RecursivePrefix));
            m_pos = after + 1;
        } else if (after_separator && before_separator) {
            out.pop_back();
            out.push_back(Token::of(Kind::RecursiveMiddle));
            m_pos = after + 1;
        } else if (after_separator && at_end) {
            out.pop_back();
            out.push_back(Token::of(Kind::RecursiveSuffix));
            m_pos = after;
        } else {
            out.push_back(Token::of(Kind::Star));
            m_pos = after;
        }
    }

    bool parse_class(CharClass& cls)
    {
        ++m_pos;  // "["
        if (m_pos < m_p.size() && (m_p[m_pos] == '!' || m_p[m_pos] == '^')) {
            cls.negated = true;
            ++m_pos;
        }
        bool first = true;
        while (m_pos < m_p.size()) {
            // A ] in first place is a member: []a] holds ] and a, while [] is unclosed.
            if (m_p[m_pos] == ']' && !first) {
                ++m_pos;
                return true;
            }
            first = false;
            char32_t lo = next_char();
            // A - makes a range only when a member follows it; in [a-] it stands for itself.
            if (m_pos + 1 < m_p.size() && m_p[m_pos] == '-' && m_p[m_pos + 1] != ']') {
                ++m_pos;
                char32_t hi = next_char();
                if (hi < lo) return false;
                cls.ranges.push_back({lo, hi});
            } else {
                cls.ranges.push_back({lo, lo});
            }
        }
        return false;  // unclosed
    }

    char32_t next_char()
    {
        std::size_t len = 1;
        char32_t c = decode(m_p, m_pos, len);
        m_pos += len;
        return c == '\\' ? U'/' : c;
    }

    std::string_view m_p;
    std::size_t m_pos = 0;
};

// ---- the compiled form: a small automaton over the path's bytes --------------------

enum class Op : std::uint8_t { Byte, Any, Class, Split, Match };

// next and alt are indices into Program::states, which stay good when that vector grows and moves.
// A Split consumes nothing and leads to both.
struct State {
    Op op;
    std::uint8_t byte = 0;
    int class_index = -1;
    int next = -1;
    int alt = -1;  // Split only
};

}  // namespace

struct SaveGlob::Program {
    std::vector<State> states;
    std::vector<CharClass> classes;
    int start = 0;

    int add(State s)
    {
        states.push_back(s);
        return static_cast<int>(states.size() - 1);
    }
    int split(int a, int b) { return add({Op::Split, 0, -1, a, b}); }
    int star(int next)
    {
        // The loop needs the index of a state not yet made, so the split starts with -1 and is
        // completed once Any exists. Any returns to the split, and alt leaves the loop, at once if
        // the star matches nothing.
        int s = split(-1, next);
        int any = add({Op::Any, 0, -1, s});
        states[s].next = any;
        return s;
    }
    int byte(std::uint8_t b, int next) { return add({Op::Byte, b, -1, next}); }

    // Built back to front: each token gets the state that follows it.
    int sequence(const std::vector<Token>& tokens, int next)
    {
        for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) next = token(*it, next);
        return next;
    }

    int token(const Token& t, int next)
    {
        switch (t.kind) {
        case Kind::Byte: return byte(t.byte, next);
        case Kind::AnyByte: return add({Op::Any, 0, -1, next});
        case Kind::Star: return star(next);
        case Kind::Class: return add({Op::Class, 0, t.class_index, next});
        case Kind::Alternates: {
            // Each alternative continues at the same next, chained from the last to the first:
            // {a,b,c} becomes split(a, split(b, c)).
            int entry = sequence(t.alternates.back(), next);
            for (std::size_t i = t.alternates.size() - 1; i-- > 0;) entry = split(sequence(t.alternates[i], next), entry);
            return entry;
        }
        case Kind::RecursivePrefix: return split(star(byte('/', next)), next);
        case Kind::RecursiveMiddle: return byte('/', split(star(byte('/', next)), next));
        case Kind::RecursiveSuffix: return byte('/', star(next));
        }
        return next;
    }

    bool in_class(int index, char32_t c) const
    {
        const CharClass& cls = classes[static_cast<std::size_t>(index)];
        bool found = false;
        for (const Range& r : cls.ranges)
            if (c >= r.first && c <= r.last) found = true;
        // A negated class takes whatever no range holds, so [!a] takes / too.
        return found != cls.negated;
    }
};

std::optional<SaveGlob> SaveGlob::compile(std::string_view pattern)
{
    std::vector<Token> tokens;
    auto program = std::make_shared<Program>();
    if (!Parser(pattern).parse(tokens, program->classes)) return std::nullopt;
    // Match is made first because a state needs the index of its follower: for ab, Match is 0, b
    // is 1, and a is 2 and the start.
    int match = program->add({Op::Match});
    program->start = program->sequence(tokens, match);
    return SaveGlob(std::move(program));
}

bool SaveGlob::matches(std::string_view path) const
{
    const Program& p = *m_program;
    const std::size_t m = p.states.size();
    // A class consumes one whole character, up to 4 bytes: sets for the next 5 positions.
    constexpr std::size_t kRing = 5;
    std::array<std::vector<char>, kRing> member;
    std::array<std::vector<int>, kRing> list;
    for (auto& v : member) v.assign(m, 0);

    // Enters state s at a position and follows splits at once, so the list holds only states that
    // consume something, or Match. The marks let a state in once per position, however many ways
    // lead to it.
    auto add = [&](std::size_t pos, int s) {
        std::vector<int> stack{s};
        auto& mem = member[pos % kRing];
        auto& out = list[pos % kRing];
        while (!stack.empty()) {
            int k = stack.back();
            stack.pop_back();
            if (mem[static_cast<std::size_t>(k)]) continue;
            mem[static_cast<std::size_t>(k)] = 1;
            const State& st = p.states[static_cast<std::size_t>(k)];
            if (st.op == Op::Split) {
                stack.push_back(st.alt);
                stack.push_back(st.next);
            } else {
                out.push_back(k);
            }
        }
    };

    add(0, p.start);
    for (std::size_t pos = 0;; ++pos) {
        auto& here = list[pos % kRing];
        // Match counts only at the end of the path, so the pattern must cover all of it; a Match
        // reached earlier is dropped by the default branch below.
        if (pos == path.size()) {
            for (int k : here)
                if (p.states[static_cast<std::size_t>(k)].op == Op::Match) return true;
            return false;
        }
        std::size_t len = 1;
        char32_t c = decode(path, pos, len);
        const auto b = static_cast<std::uint8_t>(path[pos]);
        bool any_alive = false;
        for (int k : here) {
            const State& st = p.states[static_cast<std::size_t>(k)];
            switch (st.op) {
            case Op::Byte:
                if (st.byte == b) add(pos + 1, st.next);
                break;
            case Op::Any: add(pos + 1, st.next); break;
            case Op::Class:
                // len is at most 4, so with five slots this never adds to the list being looped
                // over.
                if (p.in_class(st.class_index, c)) add(pos + len, st.next);
                break;
            default: break;
            }
        }
        // This slot serves position pos + 5 next, so both its list and its marks must be emptied.
        here.clear();
        std::fill(member[pos % kRing].begin(), member[pos % kRing].end(), 0);
        // The next position alone would not tell: a class may have jumped over it, leaving states
        // only further on.
        for (std::size_t i = 1; i < kRing; ++i)
            if (!list[(pos + i) % kRing].empty()) any_alive = true;
        if (!any_alive) return false;
    }
}

std::optional<SaveGlob> compile_save_glob(const std::optional<std::string>& pattern)
{
    if (!pattern) return std::nullopt;
    // utf8_lossy serves the blank test alone; the pattern compiles from its own bytes.
    if (is_blank(utf8_lossy(*pattern))) return std::nullopt;
    return SaveGlob::compile(*pattern);
}

}  // namespace qm::saves
