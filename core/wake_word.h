#pragma once

// A word that threads wait on until another thread changes it: a short spin,
// then a sleep in the system's address wait (a futex on Linux,
// WaitOnAddress on Windows), so that no mutex is shared and a wake reaches
// one sleeper directly.

#include <atomic>
#include <cstdint>

namespace quillfen {

class wake_word {
public:
    wake_word() = default;
    wake_word(const wake_word&) = delete;
    wake_word& operator=(const wake_word&) = delete;

    // The value now; what a later wait_while compares with.
    uint32_t load() const { return value_.load(std::memory_order_acquire); }

    // Returns once the value differs from `seen`: at once when it does
    // already, else after spinning a little and then sleeping until a bump.
    // Everything written before that bump is visible afterwards.
    void wait_while(uint32_t seen);

    // Changes the value and wakes the thread waiting on it, if any.
    void bump();

private:
    std::atomic<uint32_t> value_{0};
};

}  // namespace quillfen
