#pragma once

// The compose tool as a function of its arguments and streams, for main and the tests.

#include <atomic>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "core/operation_result.h"

namespace quillfen {

// The tool's exit statuses.
enum class compose_status : int {
    done = 0,           // every job composed (or skipped as up to date)
    failed = 1,         // a file could not be read, composed or written, or a batch was stopped
    bad_arguments = 2,  // the command line or a batch list is wrong; nothing was composed
};

// The status a job's result gives: done when it succeeded, failed otherwise.
// Bad arguments are found before any job runs and never come from a job.
compose_status status_of(const operation_result& result);

// Where the tool runs.
struct tool_environment {
    std::istream* standard_input = nullptr;   // read by "--batch -"; none: an empty list
    bool stderr_is_terminal = false;          // then a batch shows a progress line
    int terminal_columns = 0;                 // stderr's terminal's width; 0: unknown
    bool stdout_is_terminal = false;          // then no image is written to standard output
    bool listen_for_signals = false;          // a batch's first interruption stops it in order (see
                                              // io/files/temporary_cleanup.h)
    const std::atomic<bool>* stop = nullptr;  // or on this flag, when not listening
    // True when standard output is a pipe whose reading end is closed (asked
    // after a failed write, to name the cause); null: never.
    bool (*standard_output_closed)() = nullptr;
};

// Runs the compose tool on the arguments after the program name (UTF-8).
// Returns the exit status, a compose_status.
int run_compose_tool(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err, const tool_environment& environment = {});

}  // namespace quillfen
