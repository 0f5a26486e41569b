#include "tests/cli/tool_run.h"

#include <gtest/gtest.h>

#include <sstream>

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
    EXPECT_EQ(run.err.rfind("quillfen-compose: ", 0), 0u) << shown;
    EXPECT_NE(run.err.find("usage: quillfen-compose"), std::string::npos) << shown;
    return run;
}
