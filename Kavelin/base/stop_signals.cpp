// The stop signals: a handler that only takes note of the first one, and the
// end of a run that one stopped.
#include "base/stop_signals.h"

#include <signal.h>

#include <atomic>

#include "base/messages.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first stop signal caught; 0 while none has come.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

void on_stop_signal(int signal_number) {
    int none = 0;
    caught.compare_exchange_strong(none, signal_number);
}

}  // namespace

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a read or write in progress goes on
    for (const int signal_number : kStopSignals) {
        struct sigaction was {};
        if (sigaction(signal_number, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

int stop_signal_caught() {
    return caught.load(std::memory_order_relaxed);
}

RunStatus stop_status(int signal_number, const std::string &prefix, StopLeaves leaves) {
    return RunStatus::signalled(
        signal_number, stopped_message(signal_number, prefix, leaves == StopLeaves::index));
}

RunStatus unchanged_stop_status(int signal_number, const std::string &prefix) {
    return RunStatus::signalled(signal_number, stopped_unchanged_message(signal_number, prefix));
}

RunStatus stop_point(const std::string &prefix, StopLeaves leaves) {
    const int signal_number = stop_signal_caught();
    if (signal_number == 0) return {};
    return stop_status(signal_number, prefix, leaves);
}
