#include "io/encode/png/png_filters.h"

#include <emmintrin.h>

#include "io/encode/png/png_filter_kernels.h"
#include "io/encode/png/png_filters_avx2.h"

namespace quillfen {

namespace {

// Sixteen bytes per instruction with SSE2, the x86-64 baseline.
struct sse2_lanes {
    using vec = __m128i;
    using sums = __m128i;
    static constexpr size_t width = 16;

    static vec load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const vec*>(p)); }
    static void store(uint8_t* p, vec v) { _mm_storeu_si128(reinterpret_cast<vec*>(p), v); }
    static vec sub(vec a, vec b) { return _mm_sub_epi8(a, b); }
    // The rounded-up average less the bit it rounded up by.
    static vec average(vec a, vec b) {
        return _mm_sub_epi8(_mm_avg_epu8(a, b),
                            _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    }
    static vec absolute_difference(vec a, vec b) {
        return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    }
    // All ones where a <= b, as unsigned bytes.
    static vec at_most(vec a, vec b) {
        return _mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128());
    }
    static vec select(vec mask, vec yes, vec no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    }
    // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c| and
    // |p - c| = |(b - c) + (a - c)|, the sum of the first two when both
    // differences have the same sign, else their difference. The sum is
    // saturated to 255, which keeps every comparison with the other two.
    static vec paeth(vec a, vec b, vec c) {
        const vec pa = absolute_difference(b, c);
        const vec pb = absolute_difference(a, c);
        const vec same_sign = _mm_cmpeq_epi8(at_most(c, b), at_most(c, a));
        const vec pc = select(same_sign, _mm_adds_epu8(pa, pb), absolute_difference(pa, pb));
        const vec take_a = _mm_and_si128(at_most(pa, pb), at_most(pa, pc));
        const vec take_b = at_most(pb, pc);
        return select(take_a, a, select(take_b, b, c));
    }
    static sums zero_sums() { return _mm_setzero_si128(); }
    // |(int8_t) x| is the smaller of x and -x as unsigned bytes.
    static sums add_magnitudes(sums s, vec v) {
        const vec magnitude = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
        return _mm_add_epi64(s, _mm_sad_epu8(magnitude, _mm_setzero_si128()));
    }
    static uint64_t total(sums s) {
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<vec*>(lanes), s);
        return lanes[0] + lanes[1];
    }
};

}  // namespace

void filter_png_row(const uint8_t* row, const uint8_t* above, size_t row_bytes, int channels,
                    bool use_avx2, uint8_t* out) {
#ifdef QUILLFEN_AVX2_KERNELS
    if (use_avx2) {
        filter_png_row_avx2(row, above, row_bytes, channels, out);
        return;
    }
#else
    (void)use_avx2;
#endif
    png_filter_kernels::kernel<sse2_lanes>::filter_row(row, above, row_bytes, channels, out);
}

}  // namespace quillfen
