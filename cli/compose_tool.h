#pragma once

#include <ostream>
#include <string>
#include <vector>

// Runs the compose tool on the arguments after the program name (UTF-8).
// Returns the exit status: 0 done, 1 a file could not be read or written,
// 2 bad arguments.
int run_compose_tool(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err);
