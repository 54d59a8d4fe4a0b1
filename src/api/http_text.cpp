#include "api/http_text.h"

#include "common/text.h"

#include <algorithm>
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

const char* env_value(const char* (*getenv)(const char*), const char* upper, const char* lower)
{
    const char* v = getenv(upper);
    if (v && *v) return v;
    v = getenv(lower);
    if (v && *v) return v;
    return nullptr;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const
{
    for (const auto& h : headers)
        if (equals_ascii_nocase(h.name, name)) return &h.value;
    return nullptr;
}

ProxySettings proxy_settings_from_env(std::string_view scheme, const char* (*getenv)(const char*))
{
    ProxySettings out;
    // Under CGI the request's headers arrive as HTTP_* variables, so HTTP_PROXY could be
    // chosen by whoever sent the request: no proxy at all then.
    if (const char* cgi = getenv("REQUEST_METHOD"); cgi && *cgi) return out;
    const char* specific = scheme == "http" ? env_value(getenv, "HTTP_PROXY", "http_proxy")
                                            : env_value(getenv, "HTTPS_PROXY", "https_proxy");
    const char* all = env_value(getenv, "ALL_PROXY", "all_proxy");
    if (specific)
        out.proxy = specific;
    else if (all)
        out.proxy = all;
    if (!out.proxy.empty())
        if (const char* no = env_value(getenv, "NO_PROXY", "no_proxy")) out.no_proxy = no;
    return out;
}

std::string redact_url(std::string_view url)
{
    std::string out(url);
    // user:password@ in the authority
    if (auto scheme_end = out.find("://"); scheme_end != std::string::npos) {
        std::size_t auth_begin = scheme_end + 3;
        std::size_t auth_end = out.find_first_of("/?#", auth_begin);
        if (auth_end == std::string::npos) auth_end = out.size();
        std::size_t at = out.rfind('@', auth_end);
        if (at != std::string::npos && at >= auth_begin) out.erase(auth_begin, at + 1 - auth_begin);
    }
    std::size_t query = out.find('?');
    if (query == std::string::npos) return out;
    std::size_t pos = query + 1;
    while (pos <= out.size()) {
        std::size_t end = out.find_first_of("&#", pos);
        if (end == std::string::npos) end = out.size();
        std::string_view param(out.data() + pos, end - pos);
        if (starts_with_ascii_nocase(param, "token=")) {
            out.replace(pos + 6, end - pos - 6, "[hidden]");
            end = pos + 6 + 8;
        }
        if (end >= out.size() || out[end] == '#') break;
        pos = end + 1;
    }
    return out;
}

const char* redirect_protocols(std::string_view url)
{
    bool secure = starts_with_ascii_nocase(url, "https://");
    return secure ? "https" : "http,https";
}

bool valid_header_value(std::string_view v)
{
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\t') || b == 127;
    });
}

AppError url_error(std::string_view what, std::string_view url)
{
    return AppError::network(std::string(what) + " for url (" + redact_url(url) + ")");
}

AppError insecure_redirect_error(std::string_view to)
{
    return AppError::message("The server redirected to an insecure address (" + redact_url(to) + ")");
}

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
