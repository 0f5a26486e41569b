#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/compose_tool.h"
#include "io/files/path_conversion.h"
#include "io/files/temporary_cleanup.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "io/platform/windows_headers.h"
#else
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace quillfen;

namespace {

// The width of the terminal on standard error, else $COLUMNS, else 0.
int terminal_columns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen))
        return screen.srWindow.Right - screen.srWindow.Left + 1;
#else
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0 && value < 100000) return value;
    }
    return 0;
}

#ifndef _WIN32
// A pipe whose reading end is closed reports an error condition to poll.
bool standard_output_closed() {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}
#endif

tool_environment process_environment() {
    tool_environment environment;
    environment.standard_input = &std::cin;
#ifdef _WIN32
    environment.stderr_is_terminal = _isatty(_fileno(stderr)) != 0;
    // A console, not any character device: NUL is one too, and takes images.
    DWORD console_mode = 0;
    environment.stdout_is_terminal =
        GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &console_mode) != 0;
#else
    environment.stderr_is_terminal = isatty(STDERR_FILENO) != 0;
    environment.stdout_is_terminal = isatty(STDOUT_FILENO) != 0;
    environment.standard_output_closed = standard_output_closed;
#endif
    if (environment.stderr_is_terminal) environment.terminal_columns = terminal_columns();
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
    // A closed pipe on standard output fails the write, which the tool then
    // reports, instead of ending the process unannounced.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return run_compose_tool(arguments, std::cout, std::cerr, process_environment());
}
#endif
