#pragma once
// The channel through which one command call is answered.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace qm::shell {

struct Answer {
    bool ok;
    // The value on success; on failure the JSON string the page's call is rejected with.
    // Ordered, so a record reaches the page with its keys in their declared order; values
    // built as maps arrive with theirs in byte order.
    nlohmann::ordered_json value;
};

class Reply {
public:
    // `deliver` runs once, on whatever thread answers; the shell's own deliver
    // moves the answer to the main thread.
    explicit Reply(std::function<void(Answer)> deliver)
        : m_state(std::make_shared<State>())
    {
        m_state->deliver = std::move(deliver);
    }

    void resolve(nlohmann::ordered_json value) const { send({true, std::move(value)}); }
    void reject(std::string text) const { send({false, nlohmann::ordered_json(std::move(text))}); }
    void send(Answer answer) const
    {
        if (!m_state->sent.exchange(true)) m_state->deliver(std::move(answer));
    }

private:
    struct State {
        std::function<void(Answer)> deliver;
        std::atomic<bool> sent{false};
    };
    std::shared_ptr<State> m_state;
};

struct CommandCall {
    std::string name;
    nlohmann::json args;  // the call's JSON object of named arguments
    Reply reply;
};

}  // namespace qm::shell
