#pragma once

// The blend loops over whole images, widest first: the choice of the widest
// loop the processor runs, shared by the tangent-frame blend and the other
// methods. Internal to core/.

#include <cstddef>
#include <cstdint>

#include "core/simd_detection.h"
#include "core/vector_extensions.h"

namespace quillfen::blend_dispatch {

// Runs `count` pixels through the widest loop the processor runs, then the
// narrower ones for the rest: `avx2(first, n)` (where the build compiles the
// AVX2 loops in and the processor runs them), then `span(lanes, first, n)`
// with Lanes::sse2_pair, Lanes::sse2 (with SSE2) and Lanes::scalar, each
// handling pixels [first, first + n), or the longest prefix of them its width
// allows, and returning how many it handled; the one-pixel loop takes the
// tail.
template <class Lanes, typename Avx2, typename Span>
void widest_first(size_t count, [[maybe_unused]] const Avx2& avx2, const Span& span) {
    size_t done = 0;
#if defined(QUILLFEN_AVX2_KERNELS)
    if (avx2_in_use()) done += avx2(done, count);
#endif
#if QUILLFEN_HAVE_SSE2
    done += span(typename Lanes::sse2_pair{}, done, count - done);
    done += span(typename Lanes::sse2{}, done, count - done);
#endif
    span(typename Lanes::scalar{}, done, count - done);
}

}  // namespace quillfen::blend_dispatch
