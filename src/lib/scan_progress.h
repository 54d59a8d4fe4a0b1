#pragma once
// The import scan's progress on its way to the page: "scan://progress" with the folder
// the scan has reached and how many folders it has looked at. A scan reaches folders
// far faster than the page can draw them, so at most one event per interval is sent.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace qm::shell {
class EventSink;
}

namespace qm {

class ScanProgressEvents {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ScanProgressEvents(shell::EventSink& events, std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                                Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Called from the scan's thread, one call at a time. The first call is sent at once;
    // later ones only once `interval` has passed since the last one sent. A folder
    // whose name is not valid UTF-8 is not sent (the next one carries the count on).
    void reached(const std::filesystem::path& folder, std::uint64_t folders);

private:
    shell::EventSink& m_events;
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_last_sent{};
    bool m_sent_any = false;
};

}  // namespace qm
