#include "core/wake_word.h"

#if defined(_WIN32)
#include <windows.h>  // WaitOnAddress, WakeByAddressSingle (the synchronization library)
#endif

namespace quillfen {

namespace {

// Checks of the value before a waiter sleeps: long enough to catch the next
// call of a series of whole-image steps (a few microseconds apart), short
// enough not to hold a core between slider moves.
constexpr int spins_before_sleeping = 2000;

void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void wake_word::wait_while(uint32_t seen) {
    for (int spin = 0; spin < spins_before_sleeping; ++spin) {
        if (value_.load(std::memory_order_acquire) != seen) return;
        pause_a_moment();
    }
    while (value_.load(std::memory_order_acquire) == seen) {
#if defined(_WIN32)
        // Under Wine this waits on a futex in the process, not through the
        // wineserver, which a condition variable's event would visit twice.
        WaitOnAddress(reinterpret_cast<volatile void*>(&value_), &seen, sizeof seen, INFINITE);
#else
        value_.wait(seen, std::memory_order_acquire);
#endif
    }
}

void wake_word::bump() {
    value_.fetch_add(1, std::memory_order_release);
#if defined(_WIN32)
    WakeByAddressSingle(reinterpret_cast<void*>(&value_));
#else
    value_.notify_one();
#endif
}

}  // namespace quillfen
