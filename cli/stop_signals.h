#pragma once

// The request to stop a batch: Ctrl+C or SIGTERM.

#include <atomic>

// Installs handlers for SIGINT and SIGTERM and returns the flag they set. The
// first signal only sets the flag, so that the running jobs can finish; a
// second one ends the process at once, as the signal normally would.
const std::atomic<bool>& listen_for_stop_signals();
