/*
 * Records SIGINT and SIGTERM in one shared flag and restores the default action when a signal
 * finds it already set.
 */
#include "cli/stop_signals.h"

#include <csignal>

namespace {

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_stop_signal(int signal_number) {
    // The exchange sets the flag and detects a repeat in one step; SIGTERM after SIGINT counts
    // too.
    if (stop_requested.exchange(true)) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
#ifdef _WIN32
    // The Windows runtime resets the handler before calling it.
    std::signal(signal_number, on_stop_signal);
#endif
}

}  // namespace

const std::atomic<bool>& listen_for_stop_signals() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    return stop_requested;
}
