#include "download/engine/download_token.h"

#include "common/time.h"

#include <algorithm>

namespace qm {

std::optional<std::int64_t> expiry_ms(std::string_view rfc3339)
{
    auto t = parse_rfc3339(rfc3339);
    if (!t) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
}

std::optional<std::int64_t> token_lifetime_ms(std::optional<std::int64_t> expires_ms, std::int64_t now_ms)
{
    if (!expires_ms) return std::nullopt;
    return *expires_ms - now_ms;
}

bool token_due_for_renewal(const TokenState& token, std::int64_t now_ms)
{
    if (!token.expires_ms) return false;
    std::int64_t left = *token.expires_ms - now_ms;
    std::int64_t threshold = 600'000;
    if (token.lifetime_ms) threshold = std::min(threshold, *token.lifetime_ms / 2);
    return left <= 0 || left < threshold;
}

}  // namespace qm
