// Work handed to the main thread runs there: GTK and WebKit belong to that thread, and
// the executor's threads start handing work over before the main loop runs.
#include "platform/shell/shell.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using qm::shell::detail::run_on_main;

namespace {

// Runs `fn` from inside the default main loop and ends the loop.
void run_inside_main_loop(const std::function<void(GMainLoop*)>& fn)
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The job can live on this stack frame because g_main_loop_run() returns only once the loop is
    // quit. `fn` has to see to that, or the test hangs here.
    struct Job {
        const std::function<void(GMainLoop*)>* fn;
        GMainLoop* loop;
    } job{&fn, loop};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            (*j->fn)(j->loop);
            return G_SOURCE_REMOVE;
        },
        &job);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

}  // namespace

TEST(RunOnMain, work_from_a_worker_waits_for_the_main_thread_even_before_its_loop_runs)
{
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> ran;
    std::thread worker([&] {
        // `i` is copied because the loop has moved on by the time the work runs. The mutex and the
        // list can go by reference, as the test waits for all three pieces before it ends.
        for (int i = 0; i < 3; ++i)
            run_on_main([&, i] {
                std::lock_guard lock(mutex);
                ran.emplace_back(i, std::this_thread::get_id());
            });
    });
    const std::thread::id worker_id = worker.get_id();
    // Joining before any turn of the loop also shows that run_on_main() does not make a worker
    // wait for its work to finish; if it did, this would deadlock.
    worker.join();
    {
        std::lock_guard lock(mutex);
        for (const auto& [i, thread] : ran) EXPECT_NE(thread, worker_id) << "piece " << i << " ran on the worker";
        EXPECT_TRUE(ran.empty()) << "nothing runs before the main thread turns its loop";
    }
    while (true) {
        {
            std::lock_guard lock(mutex);
            if (ran.size() == 3) break;
        }
        // The lock is released before this turn because the work takes the same non-recursive
        // mutex on this thread. TRUE sleeps until a source is ready instead of spinning.
        g_main_context_iteration(nullptr, TRUE);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ran[i].first, i) << "in the order they were handed over";
        EXPECT_EQ(ran[i].second, std::this_thread::get_id());
    }
}

TEST(RunOnMain, work_handed_over_inside_the_main_loop_runs_at_once)
{
    std::vector<std::string> order;
    run_inside_main_loop([&](GMainLoop* loop) {
        // Were this piece queued instead, the line after it would be recorded first.
        run_on_main([&] { order.push_back("handed over"); });
        order.push_back("after the hand-over");
        g_main_loop_quit(loop);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"handed over", "after the hand-over"}));
}
