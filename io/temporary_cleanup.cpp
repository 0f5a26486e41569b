#include "io/temporary_cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using path_char = std::filesystem::path::value_type;

// A slot is free, being filled or emptied by its owner, or holds a live path
// that the handlers may remove. The handlers read only live slots and call only
// async-signal-safe functions.
enum slot_state : int { slot_free, slot_busy, slot_live };

constexpr int slot_count = 64;
constexpr size_t longest_path = 4096;

struct temporary_slot {
    std::atomic<int> state{slot_free};
    path_char path[longest_path];
};

temporary_slot slots[slot_count];

void remove_live_files() {
    for (temporary_slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != slot_live) continue;
#ifdef _WIN32
        // The writer opened the file sharing deletion: it goes when its handle closes.
        DeleteFileW(slot.path);
#else
        ::unlink(slot.path);
#endif
    }
}

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            remove_live_files();
            break;
        default:
            break;
    }
    return FALSE;  // the next handler, in the end the default one, ends the process
}
#else
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int signal_number) {
    const int saved_errno = errno;
    remove_live_files();
    // SA_RESETHAND has restored the default action; the signal stays blocked
    // until this handler returns and then ends the process as it would have.
    ::raise(signal_number);
    errno = saved_errno;
}
#endif

}  // namespace

int register_temporary_file(const std::filesystem::path& path) {
    const std::filesystem::path::string_type& text = path.native();
    if (text.empty() || text.size() >= longest_path) return -1;
    for (int i = 0; i < slot_count; ++i) {
        int expected = slot_free;
        if (!slots[i].state.compare_exchange_strong(expected, slot_busy, std::memory_order_acquire))
            continue;
        std::memcpy(slots[i].path, text.c_str(), (text.size() + 1) * sizeof(path_char));
        slots[i].state.store(slot_live, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregister_temporary_file(int slot) {
    if (slot < 0 || slot >= slot_count) return;
    slots[slot].state.store(slot_busy, std::memory_order_release);
    slots[slot].path[0] = 0;
    slots[slot].state.store(slot_free, std::memory_order_release);
}

void remove_temporary_files_on_interrupt() {
    static std::once_flag installed;
    std::call_once(installed, [] {
#ifdef _WIN32
        SetConsoleCtrlHandler(on_console_event, TRUE);
#else
        for (int signal_number : handled_signals) {
            struct sigaction previous {};
            if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
            if (previous.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = on_signal;
            sigemptyset(&action.sa_mask);
            for (int other : handled_signals) sigaddset(&action.sa_mask, other);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signal_number, &action, nullptr);
        }
#endif
    });
}
