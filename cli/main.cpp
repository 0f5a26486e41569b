#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/compose_tool.h"
#include "io/path_conversion.h"
#include "io/temporary_cleanup.h"

#ifdef _WIN32
#include <fcntl.h>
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
    remove_temporary_files_on_interrupt();
    // An image written to standard output goes out byte for byte, and a list
    // read from standard input comes in so.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(to_narrow(argv[i]));
    return run_compose_tool(arguments, std::cout, std::cerr, process_environment());
}
#else
int main(int argc, char** argv) {
    remove_temporary_files_on_interrupt();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_compose_tool(arguments, std::cout, std::cerr, process_environment());
}
#endif
