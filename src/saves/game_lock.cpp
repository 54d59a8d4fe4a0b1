/*
 * Hands out one shared lock per game id from a table of weak references, which a mutex of its own
 * guards.
 */
#include "saves/game_lock.h"

#include <map>
#include <mutex>

namespace qm::saves::detail {

std::shared_ptr<AsyncMutex> game_save_lock(std::string_view game_id)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<AsyncMutex>, std::less<>> locks;
    std::lock_guard lk(mutex);
    // Entries whose lock no caller holds any more go first, so the table does not keep every id
    // ever asked for.
    for (auto it = locks.begin(); it != locks.end();)
        it = it->second.expired() ? locks.erase(it) : std::next(it);
    auto& slot = locks[std::string(game_id)];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<AsyncMutex>();
        slot = lock;
    }
    return lock;
}

}  // namespace qm::saves::detail
