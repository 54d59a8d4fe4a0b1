#pragma once
// The download token a transfer's requests through the server carry: when it is due for
// renewal, and how its expiry reads.

#include "common/sync.h"
#include "download/engine/timing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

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

}  // namespace qm
