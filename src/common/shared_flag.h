#pragma once
// A flag that several tasks hold: a cancel, a stop or a state bit that any thread raises
// or reads without a lock, alive as long as one holder is.

#include <atomic>
#include <memory>

namespace qm {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag make_shared_flag(bool value)
{
    return std::make_shared<std::atomic<bool>>(value);
}

}  // namespace qm
