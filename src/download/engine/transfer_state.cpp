/*
 * Changes the shared byte count without a lock, clamping at both ends instead of wrapping round.
 */
#include "download/engine/transfer_state.h"

#include <limits>

namespace qm {

void ByteCounter::add(std::uint64_t n)
{
    std::uint64_t cur = m_value.load(std::memory_order_relaxed);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // A failed exchange reloads cur, so the clamp is worked out afresh against the newest value;
    // kMax - cur cannot overflow as cur + n could.
    while (!m_value.compare_exchange_weak(cur, n > kMax - cur ? kMax : cur + n, std::memory_order_relaxed)) {
    }
}

void ByteCounter::subtract(std::uint64_t n)
{
    std::uint64_t cur = m_value.load(std::memory_order_relaxed);
    while (!m_value.compare_exchange_weak(cur, n > cur ? 0 : cur - n, std::memory_order_relaxed)) {
    }
}

}  // namespace qm
