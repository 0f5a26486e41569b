#pragma once

// The sorting of 16-bit pixels into their axes that the AVX2 blend loops
// share: the plain blend's and the blend methods'. Include only from sources
// compiled for AVX2 (cmake/Avx2Sources.cmake). It has internal linkage and is
// always inlined, so that no copy compiled for AVX2 can be the one the linker
// keeps for code compiled for the baseline.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace quillfen {

// Samples 0, 1 and 2 of the four 16-bit pixels at `p` (`step` samples a
// pixel, 3 or 4), each widened to a 32-bit lane: xs, ys, zs lane i is pixel
// i's sample. A 3-sample step reads the 24 bytes of the pixels and 8 past them.
static inline __attribute__((always_inline)) void split_samples16(const uint16_t* p, size_t step,
                                                                  __m128i& xs, __m128i& ys,
                                                                  __m128i& zs) {
    if (step == 4) {
        // x y z a of four pixels: 32 bytes, sorted into axes by 32-bit lanes.
        const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = _mm256_and_si256(all, _mm256_set1_epi32(0xFFFF));  // x, z
        const __m256i high = _mm256_srli_epi32(all, 16);                       // y, a
        // x0 z0 x1 z1 | x2 z2 x3 z3 into x0 x1 x2 x3 z0 z1 z2 z3.
        const __m256i lows =
            _mm256_permutevar8x32_epi32(low, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        const __m256i highs =
            _mm256_permutevar8x32_epi32(high, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        xs = _mm256_castsi256_si128(lows);
        zs = _mm256_extracti128_si256(lows, 1);
        ys = _mm256_castsi256_si128(highs);
    } else {
        // x y z of four pixels: 24 bytes, read as 16 and 8 past them; each
        // sample sorted into its 32-bit lane.
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8));
        // samples 0..7 in first, 8..11 in last: x at 0 3 6 9, y at 1 4 7 10, z at 2 5 8 11.
        const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(first), last, 1);
        const __m256i x_lanes = _mm256_shuffle_epi8(
            both, _mm256_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1,
                                   -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1));
        const __m256i y_lanes = _mm256_shuffle_epi8(
            both, _mm256_setr_epi8(2, 3, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1,
                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1));
        const __m256i z_lanes = _mm256_shuffle_epi8(
            both, _mm256_setr_epi8(4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                   -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7, -1, -1));
        // x: lanes 0 1 2 from the first half, lane 3 from the second half's
        // lane 2; y: lanes 0 1 2 and 3; z: lanes 0 1 and 2 3.
        xs = _mm_or_si128(_mm256_castsi256_si128(x_lanes),
                          _mm_slli_si128(_mm256_extracti128_si256(x_lanes, 1), 4));
        ys = _mm_or_si128(_mm256_castsi256_si128(y_lanes), _mm256_extracti128_si256(y_lanes, 1));
        zs = _mm_or_si128(_mm256_castsi256_si128(z_lanes), _mm256_extracti128_si256(z_lanes, 1));
    }
}

}  // namespace quillfen
