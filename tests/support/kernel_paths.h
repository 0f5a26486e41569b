#pragma once

// The ways a blend loop can run that its tests compare: on one or many
// threads, with the AVX2 loops allowed or not.

#include <string>

#include "core/vector_extensions.h"

namespace quillfen {

struct kernel_path {
    int workers;
    bool avx2;  // allowed; the SSE2 loops run where the processor has no AVX2
};

// "1 thread, AVX2", "8 threads, SSE2": what actually runs on this processor.
inline std::string describe(const kernel_path& p) {
    return std::to_string(p.workers) + (p.workers == 1 ? " thread, " : " threads, ") +
           (p.avx2 && processor_has_avx2() ? "AVX2" : "SSE2");
}

// Puts the vector width back as it is by default when it goes.
struct kernel_path_guard {
    ~kernel_path_guard() { allow_avx2(true); }
};

}  // namespace quillfen
