/*
 * Joins a processor check, made on the first query and kept, with an atomic switch read afresh
 * each time, so flipping the switch takes effect at the next query.
 */
#include "core/vector_extensions.h"

#include <atomic>

namespace quillfen {

namespace {

std::atomic<bool> avx2_allowed{true};

bool detect_avx2() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

bool processor_has_avx2() {
    static const bool has_avx2 = detect_avx2();
    return has_avx2;
}

void allow_avx2(bool allowed) { avx2_allowed.store(allowed); }

bool avx2_in_use() { return avx2_allowed.load() && processor_has_avx2(); }

}  // namespace quillfen
