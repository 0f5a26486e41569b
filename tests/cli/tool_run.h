#pragma once

// The compose tool run in the test's own process: its exit status and what it
// printed, and the check of a command line it refuses with its usage.

#include <string>
#include <vector>

#include "cli/compose_tool.h"

using namespace quillfen;

struct tool_run {
    int status;
    std::string out;
    std::string err;
};

tool_run run_tool(const std::vector<std::string>& arguments,
                  const tool_environment& environment = {});

// Runs the tool on `arguments` and expects it to refuse them: status 2, and
// on standard error one line with its name and the reason, then the line
// that points to --help. Returns the run.
tool_run expect_usage_error(const std::vector<std::string>& arguments);
