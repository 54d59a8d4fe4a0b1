#pragma once
// One upload or restore of a game's save at a time: two of them would share the game's
// temporary archive and its save folder.

#include "common/sync.h"

#include <memory>
#include <string>
#include <string_view>

namespace qm::saves::detail {

// The lock of that game; keep the handle while holding its guard.
std::shared_ptr<AsyncMutex> game_save_lock(std::string_view game_id);

}  // namespace qm::saves::detail
