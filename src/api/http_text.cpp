#include "api/http_text.h"

#include "common/text.h"

#include <cstdlib>
#include <string>

namespace qm::api {

namespace {

std::string_view trim_ows(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool AnswerHeaders::take(std::string_view line)
{
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        m_headers.clear();
        m_status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) m_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        return false;
    }
    std::string_view trimmed = trim_ows(line);
    if (trimmed.empty()) {
        // The end of one answer's headers. Interim answers and redirects that curl
        // follows are not the final answer.
        bool interim = m_status >= 100 && m_status < 200;
        bool followed = m_status >= 300 && m_status < 400 && [&] {
            for (const auto& h : m_headers)
                if (equals_ascii_nocase(h.name, "location")) return true;
            return false;
        }();
        return !interim && !followed;
    }
    auto colon = trimmed.find(':');
    if (colon != std::string_view::npos)
        m_headers.push_back({std::string(trim_ows(trimmed.substr(0, colon))), std::string(trim_ows(trimmed.substr(colon + 1)))});
    return false;
}

}  // namespace qm::api
