#pragma once
// One client per data folder. Two clients over one folder would run two download runners
// over one queue, its journals and its packages; so the first start holds a lock on the
// folder for as long as it runs, and a later start finds it held, asks the first to show
// its window and ends.

#include "common/fd.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace qm {

class DataFolderLock {
public:
    enum class State {
        held,              // this process holds the folder
        held_by_another,   // another process does: that client is running
        unavailable,       // the folder cannot be opened or locked; the client runs unguarded
    };

    // An flock on the folder itself, taken without waiting. The descriptor is not passed to
    // the games this client starts, so the lock ends with this process.
    static DataFolderLock take(const std::filesystem::path& data_dir);

    // The lock goes with the last owner of its descriptor.
    DataFolderLock(DataFolderLock&& other) noexcept = default;
    DataFolderLock& operator=(DataFolderLock&& other) noexcept = default;

    State state() const { return m_state; }

private:
    DataFolderLock(State state, Fd fd) : m_state(state), m_fd(std::move(fd)) {}
    State m_state;
    Fd m_fd;
};

// While the returned handle lives, a connection to the socket "instance.sock" in the data
// folder calls `show` on the executor. Answers null when the socket cannot be made: then a
// later start cannot raise this window, and says only that the client is running. Call it
// while holding the lock (a socket already there is taken to be an earlier run's).
std::shared_ptr<void> serve_show_requests(const std::filesystem::path& data_dir, std::function<void()> show);

// Asks the client that holds the data folder to show its window; false when nothing
// answers there.
bool ask_running_client_to_show(const std::filesystem::path& data_dir);

}  // namespace qm
