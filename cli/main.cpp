#include <iostream>
#include <string>
#include <vector>

#include "cli/compose_tool.h"
#include "io/path_conversion.h"
#include "io/temporary_cleanup.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

// Wide arguments, so that file names in any script reach the tool intact.
int wmain(int argc, wchar_t** argv) {
    remove_temporary_files_on_interrupt();
    // An image written to standard output goes out byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(to_narrow(argv[i]));
    return run_compose_tool(arguments, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
    remove_temporary_files_on_interrupt();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_compose_tool(arguments, std::cout, std::cerr);
}
#endif
