#include "lib/scan_progress.h"

#include "common/text.h"
#include "platform/shell/events.h"

namespace qm {

ScanProgressEvents::ScanProgressEvents(shell::EventSink& events, std::chrono::milliseconds interval, Clock clock)
    : m_events(events), m_interval(interval), m_clock(std::move(clock))
{
}

void ScanProgressEvents::reached(const std::filesystem::path& folder, std::uint64_t folders)
{
    const auto now = m_clock();
    if (m_sent_any && now - m_last_sent < m_interval) return;
    // The page's JSON cannot carry such a name, and the answer would refuse it anyway.
    if (!is_valid_utf8(folder.native())) return;
    m_events.emit("scan://progress", nlohmann::json{{"folder", folder.native()}, {"folders", folders}});
    m_last_sent = now;
    m_sent_any = true;
}

}  // namespace qm
