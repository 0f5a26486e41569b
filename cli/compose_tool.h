#pragma once

// The compose tool as a function of its arguments and streams, for main and the tests.

#include <atomic>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Where the tool runs.
struct tool_environment {
    std::istream* standard_input = nullptr;   // read by "--batch -"; none: an empty list
    bool stderr_is_terminal = false;          // then a batch shows a progress line
    bool listen_for_signals = false;          // a batch's first interruption stops it in order (see
                                              // io/temporary_cleanup.h)
    const std::atomic<bool>* stop = nullptr;  // or on this flag, when not listening
};

// Runs the compose tool on the arguments after the program name (UTF-8).
// Returns the exit status: 0 done, 1 a file could not be read or written (a
// job failed, or a batch was stopped), 2 bad arguments or a bad batch list.
int run_compose_tool(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err, const tool_environment& environment = {});
