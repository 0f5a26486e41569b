/*
 * Instantiates the shared row-filter kernel with 256-bit registers, which filter_png_row calls
 * when its caller asks for AVX2. The lane type supplies the byte arithmetic, while the kernel
 * scores the filters, picks one and writes the row, handling bytes that do not fill a register one
 * at a time.
 */
#include "io/encode/png/png_filters_avx2.h"

#include <immintrin.h>

#include "io/encode/png/png_filter_kernels.h"

namespace quillfen {

// Only intrinsics and this file's own functions here: an inline function of a
// shared header compiled with -mavx2 could be the copy the linker keeps for
// every caller, including those on processors without AVX2.

namespace {

// The SSE2 lanes' operations (io/encode/png/png_filters.cpp), thirty-two bytes wide.
struct avx2_lanes {
    using vec = __m256i;
    using sums = __m256i;
    static constexpr size_t width = 32;

    // Unaligned, because the kernel also loads from one pixel to the left, an address that can
    // fall on any byte.
    static vec load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const vec*>(p));
    }
    static void store(uint8_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<vec*>(p), v); }
    static vec sub(vec a, vec b) { return _mm256_sub_epi8(a, b); }
    // The instruction rounds up, so the low bit of a ^ b, set when the sum is odd, is taken off: 3
    // and 4 average to 4, less 1 gives 3.
    static vec average(vec a, vec b) {
        return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                               _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    }
    static vec absolute_difference(vec a, vec b) {
        return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    }
    static vec at_most(vec a, vec b) {
        return _mm256_cmpeq_epi8(_mm256_subs_epu8(a, b), _mm256_setzero_si256());
    }
    // The blend looks only at the top bit of each mask byte, which is enough because the masks
    // here are all ones or all zeros.
    static vec select(vec mask, vec yes, vec no) { return _mm256_blendv_epi8(no, yes, mask); }
    // With a = 10, b = 20, c = 15: pa = 5, pb = 5, the signs differ, so pc = 0 and c is taken.
    static vec paeth(vec a, vec b, vec c) {
        const vec pa = absolute_difference(b, c);
        const vec pb = absolute_difference(a, c);
        const vec same_sign = _mm256_cmpeq_epi8(at_most(c, b), at_most(c, a));
        const vec pc = select(same_sign, _mm256_adds_epu8(pa, pb), absolute_difference(pa, pb));
        const vec take_a = _mm256_and_si256(at_most(pa, pb), at_most(pa, pc));
        const vec take_b = at_most(pb, pc);
        return select(take_a, a, select(take_b, b, c));
    }
    static sums zero_sums() { return _mm256_setzero_si256(); }
    // The byte 251 stands for -5, and min(251, 5) gives 5. Summing against zero adds each group of
    // eight bytes into its own 64-bit lane.
    static sums add_magnitudes(sums s, vec v) {
        const vec magnitude = _mm256_min_epu8(v, _mm256_sub_epi8(_mm256_setzero_si256(), v));
        return _mm256_add_epi64(s, _mm256_sad_epu8(magnitude, _mm256_setzero_si256()));
    }
    static uint64_t total(sums s) {
        uint64_t lanes[4];
        _mm256_storeu_si256(reinterpret_cast<vec*>(lanes), s);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
};

}  // namespace

void filter_png_row_avx2(const uint8_t* row, const uint8_t* above, size_t row_bytes, int channels,
                         uint8_t* out) {
    png_filter_kernels::kernel<avx2_lanes>::filter_row(row, above, row_bytes, channels, out);
}

}  // namespace quillfen
