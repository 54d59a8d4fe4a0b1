#pragma once
// Opening addresses, folders and files with the desktop's default handler.

#include "common/result.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Hands `target` (an address or a path) to the desktop's default handler and fails, with
    // a cause a person understands, when that handler cannot be started. Blocks until the
    // opener has answered: call it neither on the executor's threads nor on the main thread.
    virtual Result<void> open(const std::string& target) = 0;
    // The same for a program the member asked to start (the client's installer): the
    // opener's own answer is waited for however long it takes, so that a failure is
    // reported even when it comes late. An opener that answers at once answers here as
    // `open` does.
    virtual Result<void> start(const std::string& program) { return open(program); }
};

// xdg-open, started directly (never through a shell) with only the standard streams, and
// waited for up to `patience` by `open`: one still running then has started the handler
// and waits for it (a browser), and is reaped in the background. `start` waits for its end.
std::shared_ptr<Opener> system_opener(std::chrono::milliseconds patience = std::chrono::seconds(5));

// Remembers what it was asked to open instead of opening it; can be told to fail.
// Also appends each target as a line to `log_file` when one is given, so another
// process (an end-to-end test) can see it.
class RecordingOpener : public Opener {
public:
    explicit RecordingOpener(std::string log_file = {}) : m_log_file(std::move(log_file)) {}
    Result<void> open(const std::string& target) override;
    std::vector<std::string> opened() const;
    void fail_with(std::string cause);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
    std::string m_fail;
    std::string m_log_file;
};

// The opener the program uses. Test builds answer a RecordingOpener logging to
// $QUELLMOOR_TEST_OPENER_LOG when that variable is set.
Opener& opener();
// Replaces it (tests).
void set_opener(std::shared_ptr<Opener> opener);

}  // namespace qm::platform
