#pragma once
// The download token a transfer's requests through the server carry: when it is due for
// renewal, and how its expiry reads.

#include "common/result.h"
#include "common/sync.h"
#include "download/engine/timing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class ApiClient;

struct TokenState {
    std::string game_id;
    std::string token;
    std::optional<std::int64_t> expires_ms;  // since 1970; none: unknown
    std::optional<SteadyTime> last_renewal;  // of the last successful renewal
    // Raised by every renewal, so a refusal can tell the token it was sent with from a newer one.
    std::uint64_t generation = 0;
    // From its arrival to its expiry; none when the expiry is unknown.
    std::optional<std::int64_t> lifetime_ms;
};
using TransferToken = MutexLocked<TokenState>;

// The token's lifetime as seen when it arrived: its expiry minus the time then.
std::optional<std::int64_t> token_lifetime_ms(std::optional<std::int64_t> expires_ms, std::int64_t now_ms);

// Whether a request through the server renews the token first: when less than ten
// minutes are left, or less than half its lifetime for a token that lives under twenty
// minutes (else every chunk would renew one), and always once it has expired.
bool token_due_for_renewal(const TokenState& token, std::int64_t now_ms);

// An RFC 3339 expiry as milliseconds since 1970, or none when it does not read so.
std::optional<std::int64_t> expiry_ms(std::string_view rfc3339);

// Replaces the token with a newly issued one. The caller holds the token's lock, so
// only one renewal runs at a time and the others then use its token.
Task<Result<void>> renew_download_token(TokenState& token, const ApiClient& client, TransferClock& clock);

// After a "token_expired" refusal (with `status`) of a request sent with the token of
// `generation`: success when the request may go again, with a token another chunk has
// renewed meanwhile or with one renewed now. A second refusal within 30 s of the last
// renewal, or a renewal that fails, is final.
Task<Result<void>> renew_after_refusal(TransferToken& token, std::uint64_t generation, long status,
                                       const ApiClient& client, TransferClock& clock);

}  // namespace qm
