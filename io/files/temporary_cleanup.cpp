#include "io/files/temporary_cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#ifdef _WIN32
#include "io/platform/windows_headers.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace quillfen {

namespace {
using path_char = std::filesystem::path::value_type;
constexpr size_t longest_path = 4096;

// A slot is free, being filled or emptied by its owner, or holds a live path
// that the handlers may remove. The handlers read only live slots and call only
// async-signal-safe functions.
enum slot_state : int { slot_free, slot_busy, slot_live };
}  // namespace

// The registry is a list of slots that only grows: a slot, once published at
// its head, stays in the list (and in memory) for the life of the process and
// is used again when free. Its `next` is set before it is published and never
// changes, so a handler can walk the list at any moment without a lock.
struct temporary_slot {
    std::atomic<int> state{slot_free};
    temporary_slot* next = nullptr;
    path_char path[longest_path];
};

namespace {

std::atomic<temporary_slot*> first_slot{nullptr};
static_assert(std::atomic<temporary_slot*>::is_always_lock_free, "read by signal handlers");
static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");

// A free slot taken for its caller (state busy): one of the list's, else a new
// one put at the list's head. Null when there is no memory for another.
temporary_slot* take_slot() {
    for (temporary_slot* slot = first_slot.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        int expected = slot_free;
        if (slot->state.compare_exchange_strong(expected, slot_busy, std::memory_order_acquire))
            return slot;
    }
    temporary_slot* slot = new (std::nothrow) temporary_slot;
    if (slot == nullptr) return nullptr;
    slot->state.store(slot_busy, std::memory_order_relaxed);
    slot->next = first_slot.load(std::memory_order_relaxed);
    while (!first_slot.compare_exchange_weak(slot->next, slot, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    return slot;
}

// The flag that the next interruption sets instead of ending the process.
std::atomic<std::atomic<bool>*> first_interrupt_flag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "read by signal handlers");
static_assert(std::atomic<bool>::is_always_lock_free, "set by signal handlers");

// Takes the flag for this interruption, if one was left; sets it.
bool stop_only() {
    std::atomic<bool>* flag = first_interrupt_flag.exchange(nullptr);
    if (flag == nullptr) return false;
    flag->store(true);
    return true;
}

void remove_live_files() {
    for (temporary_slot* slot = first_slot.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        if (slot->state.load(std::memory_order_acquire) != slot_live) continue;
#ifdef _WIN32
        // The writer opened the file sharing deletion: it goes when its handle closes.
        DeleteFileW(slot->path);
#else
        ::unlink(slot->path);
#endif
    }
}

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (stop_only()) return TRUE;  // handled: the process goes on
            remove_live_files();
            break;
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

void install_handler(int signal_number);

void on_signal(int signal_number) {
    const int saved_errno = errno;
    if (stop_only()) {
        // SA_RESETHAND has restored the default action: the next one is handled again.
        install_handler(signal_number);
        errno = saved_errno;
        return;
    }
    remove_live_files();
    // SA_RESETHAND has restored the default action; the signal stays blocked
    // until this handler returns and then ends the process as it would have.
    ::raise(signal_number);
    errno = saved_errno;
}
#endif

#ifndef _WIN32
void install_handler(int signal_number) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int other : handled_signals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
}
#endif

}  // namespace

temporary_registration register_temporary_file(const std::filesystem::path& path) {
    const std::filesystem::path::string_type& text = path.native();
    if (text.empty() || text.size() >= longest_path) return nullptr;
    temporary_slot* slot = take_slot();
    if (slot == nullptr) return nullptr;
    // The terminating zero goes with the path, so that a shorter path than the
    // slot's last one ends where it should.
    std::memcpy(slot->path, text.c_str(), (text.size() + 1) * sizeof(path_char));
    slot->state.store(slot_live, std::memory_order_release);
    return slot;
}

void unregister_temporary_file(temporary_registration registration) {
    if (registration == nullptr) return;
    temporary_slot* slot = registration;
    slot->state.store(slot_busy, std::memory_order_release);
    slot->path[0] = 0;
    slot->state.store(slot_free, std::memory_order_release);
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
            install_handler(signal_number);
        }
#endif
    });
}

void stop_on_first_interrupt(std::atomic<bool>& stop) {
    remove_temporary_files_on_interrupt();
    first_interrupt_flag.store(&stop);
}

}  // namespace quillfen
