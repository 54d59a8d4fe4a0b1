/*
 * Works out from a token's expiry and its lifetime on arrival when to replace it, and does so in
 * place. Each renewal rewrites the state that the due check and the refusal path read next. The
 * refusal path locks that state itself, then hands it to the plain renewal.
 */
#include "download/engine/download_token.h"

#include "api/sources.h"
#include "common/time.h"

#include <algorithm>

namespace qm {

using namespace std::chrono_literals;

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
    // A token issued for 8 minutes gets a threshold of 240'000 ms; one issued for an hour keeps
    // 600'000.
    if (token.lifetime_ms) threshold = std::min(threshold, *token.lifetime_ms / 2);
    return left <= 0 || left < threshold;
}

Task<Result<void>> renew_download_token(TokenState& token, const ApiClient& client, TransferClock& clock)
{
    auto issued = co_await api::issue_download_token(client, token.game_id);
    // Returning before any field is written keeps the old token, generation and renewal time.
    if (!issued.ok()) co_return std::move(issued).error();
    token.token = issued->token;
    // An unreadable expiry leaves both times empty, so only a refusal then leads to renewal.
    token.expires_ms = expiry_ms(issued->expires_at);
    token.last_renewal = clock.now();
    token.lifetime_ms = token_lifetime_ms(token.expires_ms, clock.wall_ms());
    ++token.generation;
    co_return Result<void>{};
}

Task<Result<void>> renew_after_refusal(TransferToken& token, std::uint64_t generation, long status,
                                       const ApiClient& client, TransferClock& clock)
{
    // Held across the renewal, so waiting chunks see the raised generation.
    auto held = co_await token.lock();
    // Another chunk renewed it meanwhile: this one only has to try again.
    if (held->generation != generation) co_return Result<void>{};
    if (held->last_renewal && clock.now() - *held->last_renewal < 30s)
        co_return AppError::server("The server refused access to this download.", status);
    co_return co_await renew_download_token(*held, client, clock);
}

}  // namespace qm
