#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/compose_tool.h"
#include "io/path_conversion.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

tool_environment process_environment() {
    tool_environment environment;
    environment.standard_input = &std::cin;
#ifdef _WIN32
    environment.stderr_is_terminal = _isatty(_fileno(stderr)) != 0;
#else
    environment.stderr_is_terminal = isatty(STDERR_FILENO) != 0;
#endif
    environment.listen_for_signals = true;
    return environment;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that file names in any script reach the tool intact.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(to_narrow(argv[i]));
    return run_compose_tool(arguments, std::cout, std::cerr, process_environment());
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_compose_tool(arguments, std::cout, std::cerr, process_environment());
}
#endif
