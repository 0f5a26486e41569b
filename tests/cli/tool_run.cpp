#include "tests/cli/tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace quillfen;

tool_run run_tool(const std::vector<std::string>& arguments, const tool_environment& environment) {
    std::ostringstream out, err;
    const int status = run_compose_tool(arguments, out, err, environment);
    return {status, out.str(), err.str()};
}

tool_run expect_usage_error(const std::vector<std::string>& arguments) {
    const tool_run run = run_tool(arguments);
    std::string shown;
    for (const auto& a : arguments) shown += a + " ";
    EXPECT_EQ(run.status, 2) << shown;
    // One line that says what is wrong, and where the help is: never the
    // whole help, which would scroll that line away.
    EXPECT_EQ(run.err.rfind("quillfen-compose: ", 0), 0u) << shown;
    EXPECT_TRUE(run.err.ends_with("\ntry 'quillfen-compose --help'\n")) << shown << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << shown << run.err;
    EXPECT_EQ(run.err.find("usage:"), std::string::npos) << shown;
    return run;
}
