#include "realtime/channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <unordered_map>

namespace qm::realtime {

ChannelProgress transition(const Timing& timing, ChannelProgress p, ChannelInput input)
{
    using S = ChannelState;
    using I = ChannelInput;
    switch (p.state) {
    case S::checking:
        if (input == I::wanted) p.state = S::connecting;
        if (input == I::unwanted) p.state = S::ended;
        break;
    case S::connecting:
        if (input == I::opened) p.state = S::open;
        if (input == I::attempt_failed) {
            // The doubling comes before the wait, so failures in a row wait 4, 8, 16, ... s.
            p.backoff = std::min(p.backoff * 2, timing.max_backoff);
            p.state = S::after_attempt;
        }
        break;
    case S::open:
        if (input == I::connection_ended) {
            p.backoff = timing.first_backoff;
            p.state = S::after_attempt;
        }
        break;
    case S::after_attempt:
        if (input == I::wanted) p.state = S::waiting;
        if (input == I::unwanted) p.state = S::ended;
        break;
    case S::waiting:
        if (input == I::wait_over) p.state = S::checking;
        break;
    case S::ended:
        break;
    }
    return p;
}

namespace {

class TimerWaiter : public Waiter {
public:
    Task<void> wait(milliseconds duration) override
    {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

}  // namespace

std::shared_ptr<Waiter> timer_waiter()
{
    return std::make_shared<TimerWaiter>();
}

// What one task was started with; it never reads the session again.
struct Channel::Run {
    std::uint64_t generation = 0;
    std::shared_ptr<shell::EventSink> events;
    std::string server_url;
    std::string token;
};

Channel::Channel(SharedFlag running, SharedFlag connected, Options options)
    : m_running(std::move(running)), m_connected(std::move(connected)), m_options(std::move(options))
{
}

std::shared_ptr<Channel> Channel::create(SharedFlag running, SharedFlag connected, Options options)
{
    if (!options.connector) options.connector = websocket_connector();
    if (!options.waiter) options.waiter = timer_waiter();
    if (!options.executor) options.executor = Executor::global().get();
    return std::shared_ptr<Channel>(new Channel(std::move(running), std::move(connected), std::move(options)));
}

void Channel::start(std::shared_ptr<shell::EventSink> events, std::string server_url, std::string token,
                    api::RealtimeStart mode)
{
    auto run = std::make_shared<Run>();
    {
        std::lock_guard lk(m_mutex);
        bool was_running = m_running->exchange(true);
        if (was_running) {
            if (mode == api::RealtimeStart::if_not_running) return;
            if (m_current && m_current->first == server_url && m_current->second == token) return;
        }
        // A new generation: whatever task ran before ends at its next look.
        run->generation = ++m_generation;
        m_current.emplace(server_url, token);
    }
    run->events = std::move(events);
    run->server_url = std::move(server_url);
    run->token = std::move(token);
    // One strand per task: its connection's sending and receiving never overlap.
    asio::co_spawn(asio::make_strand(*m_options.executor), task(shared_from_this(), std::move(run)), asio::detached);
}

void Channel::stopped()
{
    std::lock_guard lk(m_mutex);
    // A start that came in after the flag was cleared owns the channel now.
    if (m_running->load()) return;
    ++m_generation;
    m_current.reset();
}

std::uint64_t Channel::generation() const
{
    std::lock_guard lk(m_mutex);
    return m_generation;
}

bool Channel::current(std::uint64_t generation) const
{
    return generation == m_generation && m_running->load();
}

bool Channel::wanted(std::uint64_t generation) const
{
    std::lock_guard lk(m_mutex);
    return current(generation);
}

bool Channel::mark_open(const Run& run)
{
    std::lock_guard lk(m_mutex);
    if (!current(run.generation)) return false;
    m_connected->exchange(true);
    if (run.events) run.events->emit("realtime://connected", nullptr);
    return true;
}

bool Channel::settle_attempt(const Run& run)
{
    std::lock_guard lk(m_mutex);
    // A replaced task leaves the flag to the task that replaced it.
    if (run.generation != m_generation) return false;
    m_connected->exchange(false);
    if (!m_running->load()) return false;
    if (run.events) run.events->emit("realtime://disconnected", nullptr);
    return true;
}

void Channel::emit_message(const Run& run, const json& message)
{
    std::lock_guard lk(m_mutex);
    if (run.events && current(run.generation)) run.events->emit("realtime://event", message);
}

Task<void> Channel::task(std::shared_ptr<Channel> self, std::shared_ptr<Run> run)
{
    const Timing& timing = self->m_options.timing;
    const std::string address = realtime_address(run->server_url);
    const std::optional<std::string> authorization = authorization_value(run->token);
    ChannelProgress progress{ChannelState::checking, timing.first_backoff};
    std::unique_ptr<Connection> connection;

    while (progress.state != ChannelState::ended) {
        ChannelInput input = ChannelInput::unwanted;
        switch (progress.state) {
        case ChannelState::checking:
            input = self->wanted(run->generation) ? ChannelInput::wanted : ChannelInput::unwanted;
            break;
        case ChannelState::connecting: {
            input = ChannelInput::attempt_failed;
            if (!authorization) break;  // a token that cannot be a header value fails every attempt
            try {
                auto opened = co_await self->m_options.connector->connect(address, *authorization, timing.handshake_limit);
                if (opened.ok()) {
                    connection = std::move(opened).value();
                    input = ChannelInput::opened;
                }
            } catch (...) {
                // Whatever went wrong, it was a failed attempt; its reason is not kept.
            }
            break;
        }
        case ChannelState::open:
            try {
                co_await self->serve(*run, *connection);
            } catch (...) {
            }
            connection.reset();
            input = ChannelInput::connection_ended;
            break;
        case ChannelState::after_attempt:
            input = self->settle_attempt(*run) ? ChannelInput::wanted : ChannelInput::unwanted;
            break;
        case ChannelState::waiting:
            co_await self->m_options.waiter->wait(progress.backoff);
            input = ChannelInput::wait_over;
            break;
        case ChannelState::ended:
            break;
        }
        progress = transition(timing, progress, input);
    }
}

Task<void> Channel::serve(Run& run, Connection& connection)
{
    if (!mark_open(run)) {
        // Stopped or replaced while connecting: this connection belongs to nobody.
        co_await connection.close();
        co_return;
    }
    const milliseconds period = m_options.timing.ping_period;
    auto next_tick = std::chrono::steady_clock::now() + period;
    for (;;) {
        std::optional<Incoming> incoming = co_await connection.receive_until(next_tick);
        bool go_on = true;
        if (!incoming) {
            // A late tick is not made up: the next one is due a whole period from now.
            next_tick = std::chrono::steady_clock::now() + period;
            go_on = co_await connection.send_ping();
            if (go_on) go_on = co_await connection.send_text(std::string(kPingText));
        } else {
            switch (incoming->kind) {
            case Incoming::Kind::text:
                if (auto message = parse_message(incoming->data)) emit_message(run, *message);
                break;
            case Incoming::Kind::ping:
                go_on = co_await connection.flush();
                break;
            case Incoming::Kind::ended:
                go_on = false;
                break;
            case Incoming::Kind::binary:
            case Incoming::Kind::pong:
                break;
            }
        }
        if (!go_on) co_return;
        if (!wanted(run.generation)) {
            co_await connection.close();
            co_return;
        }
    }
}

std::shared_ptr<Channel> channel_for(const SharedFlag& running, const SharedFlag& connected)
{
    // Keyed by the flag's address: a channel keeps its flag alive, so while an entry's
    // channel lives no other flag can take that address. A channel lives as long as one
    // of its tasks or a caller holds it; when none does, nothing runs and a fresh one
    // serves as well.
    static std::mutex mutex;
    static std::unordered_map<const void*, std::weak_ptr<Channel>> channels;
    std::lock_guard lk(mutex);
    std::erase_if(channels, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = channels[running.get()];
    if (auto existing = slot.lock()) return existing;
    auto made = Channel::create(running, connected);
    slot = made;
    return made;
}

}  // namespace qm::realtime
