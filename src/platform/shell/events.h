#pragma once
// Where background work reports to the page. The shell's implementation sends each
// event to every window; tests use RecordingEventSink.

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::shell {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Thread-safe; never blocks on the page.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
    // A payload that is a record, its keys in declared order. A sink that does not keep
    // the order receives it as a plain value.
    virtual void emit_record(std::string_view event, const nlohmann::ordered_json& payload)
    {
        emit(event, nlohmann::json(payload));
    }
};

// What a command may ask of the window besides events; the shell's handle answers it.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Minimises the window labelled `label`; an unknown label is ignored. Thread-safe.
    virtual void minimize_window(const std::string& label) = 0;
};

// What a sign-out asks of the web view: to forget the cache and the data it keeps for
// pages, since image addresses carry the session token; the shell's handle answers it.
class WebViewData {
public:
    virtual ~WebViewData() = default;
    // Thread-safe; `done` runs on the main thread once it is forgotten (also when that failed).
    virtual void forget_web_view_data(std::function<void()> done) = 0;
};

class RecordingEventSink : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override
    {
        std::lock_guard lk(m_mutex);
        m_events.emplace_back(std::string(event), payload);
        m_texts.emplace_back(std::string(event), payload.dump());
    }
    void emit_record(std::string_view event, const nlohmann::ordered_json& payload) override
    {
        std::lock_guard lk(m_mutex);
        m_events.emplace_back(std::string(event), nlohmann::json(payload));
        m_texts.emplace_back(std::string(event), payload.dump());
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() const
    {
        std::lock_guard lk(m_mutex);
        return m_events;
    }
    // Each payload as the page would receive it, keys in the order they were sent.
    std::vector<std::pair<std::string, std::string>> texts() const
    {
        std::lock_guard lk(m_mutex);
        return m_texts;
    }
    void clear()
    {
        std::lock_guard lk(m_mutex);
        m_events.clear();
        m_texts.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, nlohmann::json>> m_events;
    std::vector<std::pair<std::string, std::string>> m_texts;
};

}  // namespace qm::shell
