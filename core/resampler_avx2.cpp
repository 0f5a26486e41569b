#include "core/resampler_avx2.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#include "core/transpose_avx2.h"

namespace quillfen {

namespace {

// b / 255 rounded to single precision, as the resizer's float division gives
// it, from the eight bytes in the low half of `bytes`, in two ways that run on
// different units, so that alternating them keeps both busy.

// By division, as the resizer does it.
inline __m256 divide_eight(__m128i bytes) {
    return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), _mm256_set1_ps(255.0f));
}

// Without dividing: b * h + b * l with h + l close to 1 / 255, h short
// enough (0x3B808000, nine bits) that b * h is exact, so that only the small
// product and the sum are rounded. Their error is far smaller than the
// distance of any b / 255 from a rounding boundary of single precision (its
// bits repeat b's after the 24 kept), so the sum rounds to the quotient.
// Checked for all 256 bytes by the tests.
inline __m256 multiply_eight(__m128i bytes) {
    const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    const __m256 high = _mm256_mul_ps(b, _mm256_castsi256_ps(_mm256_set1_epi32(0x3B808000)));
    const __m256 low = _mm256_mul_ps(b, _mm256_castsi256_ps(_mm256_set1_epi32(0x33808081)));
    return _mm256_add_ps(high, low);
}

float decode_one(uint8_t b) { return static_cast<float>(b) / 255.0f; }

// Outputs whose taps read consecutive sources, `group` of them at once: each
// source's samples are loaded once and added to every sum of the group whose
// window holds it. Each sum still adds its taps in tap order, so every sum is
// the one-output-at-a-time sum; only fewer loads are made.
template <int channels, int group>
struct shared_sums {
    __m256 sum[group][channels];
    const float* weight[group];  // weight[k][t]: output k's tap t
    int32_t start[group];        // output k's first source
};

// Adds the sources [from, to) to the sums of outputs first..last.
template <int channels, int group, int first, int last>
inline __attribute__((always_inline)) void add_sources(shared_sums<channels, group>& sums,
                                                       const float* transposed, int32_t from,
                                                       int32_t to) {
    constexpr size_t stride = static_cast<size_t>(channels) * 8;
    for (int32_t j = from; j < to; j++) {
        const float* samples = transposed + static_cast<size_t>(j) * stride;
        __m256 x[channels];
        for (int c = 0; c < channels; c++) x[c] = _mm256_loadu_ps(samples + c * 8);
        for (int k = first; k <= last; k++) {
            const __m256 w = _mm256_set1_ps(sums.weight[k][j - sums.start[k]]);
            for (int c = 0; c < channels; c++)
                sums.sum[k][c] = _mm256_add_ps(sums.sum[k][c], _mm256_mul_ps(x[c], w));
        }
    }
}

// Outputs o .. o + group - 1 through shared loads, when each reads
// consecutive sources and the windows overlap in order (each starts no
// earlier than the one before, and the last before the first ends); false,
// with nothing done, otherwise.
template <int channels, int group>
bool shared_group(const float* transposed, const axis_weights& axis, const int32_t* starts, int o,
                  float* scratch) {
    static_assert(group == 2 || group == 3);
    const int32_t taps = axis.taps_per_output;
    shared_sums<channels, group> sums;
    for (int k = 0; k < group; k++) {
        sums.start[k] = starts[o + k];
        if (sums.start[k] < 0 || (k > 0 && sums.start[k] < sums.start[k - 1])) return false;
        sums.weight[k] = axis.weights.data() + static_cast<size_t>(o + k) * taps;
        for (int c = 0; c < channels; c++) sums.sum[k][c] = _mm256_setzero_ps();
    }
    const int32_t* s = sums.start;
    if (s[group - 1] > s[0] + taps) return false;
    if constexpr (group == 2) {
        add_sources<channels, group, 0, 0>(sums, transposed, s[0], s[1]);
        add_sources<channels, group, 0, 1>(sums, transposed, s[1], s[0] + taps);
        add_sources<channels, group, 1, 1>(sums, transposed, s[0] + taps, s[1] + taps);
    } else {
        add_sources<channels, group, 0, 0>(sums, transposed, s[0], s[1]);
        add_sources<channels, group, 0, 1>(sums, transposed, s[1], s[2]);
        add_sources<channels, group, 0, 2>(sums, transposed, s[2], s[0] + taps);
        add_sources<channels, group, 1, 2>(sums, transposed, s[0] + taps, s[1] + taps);
        add_sources<channels, group, 2, 2>(sums, transposed, s[1] + taps, s[2] + taps);
    }
    constexpr size_t stride = static_cast<size_t>(channels) * 8;
    for (int k = 0; k < group; k++) {
        float* into = scratch + static_cast<size_t>(o + k) * stride;
        for (int c = 0; c < channels; c++) _mm256_storeu_ps(into + c * 8, sums.sum[k][c]);
    }
    return true;
}

template <int channels>
void horizontal_kernel(const float* transposed, const axis_weights& axis, const int32_t* offsets,
                       const int32_t* starts, float* scratch) {
    const int taps = axis.taps_per_output;
    const float* weights = axis.weights.data();
    constexpr size_t stride = static_cast<size_t>(channels) * 8;
    // As many sums as there are registers for: 3 x 3 or 2 x 4, beside the
    // loaded samples and a weight.
    constexpr int group = channels == 3 ? 3 : 2;
    // Only wide windows (reducing) gain from it: with the few taps of an
    // enlargement or the softening, switching between the sums costs more
    // than the loads it saves (measured a third slower).
    const bool share = taps >= 12;
    int o = 0;
    while (o + 2 <= axis.output_size) {
        if (share && o + group <= axis.output_size &&
            shared_group<channels, group>(transposed, axis, starts, o, scratch)) {
            o += group;
            continue;
        }
        // Two outputs at a time: 2 x channels independent sums in flight.
        __m256 a[channels];
        __m256 b[channels];
        for (int c = 0; c < channels; c++) a[c] = b[c] = _mm256_setzero_ps();
        const int32_t* offset = offsets + static_cast<size_t>(o) * taps;
        const float* weight = weights + static_cast<size_t>(o) * taps;
        for (int t = 0; t < taps; t++) {
            const float* pa = transposed + offset[t];
            const float* pb = transposed + offset[t + taps];
            const __m256 wa = _mm256_set1_ps(weight[t]);
            const __m256 wb = _mm256_set1_ps(weight[t + taps]);
            for (int c = 0; c < channels; c++) {
                a[c] = _mm256_add_ps(a[c], _mm256_mul_ps(_mm256_loadu_ps(pa + c * 8), wa));
                b[c] = _mm256_add_ps(b[c], _mm256_mul_ps(_mm256_loadu_ps(pb + c * 8), wb));
            }
        }
        float* into = scratch + static_cast<size_t>(o) * stride;
        for (int c = 0; c < channels; c++) {
            _mm256_storeu_ps(into + c * 8, a[c]);
            _mm256_storeu_ps(into + stride + c * 8, b[c]);
        }
        o += 2;
    }
    for (; o < axis.output_size; o++) {
        __m256 a[channels];
        for (int c = 0; c < channels; c++) a[c] = _mm256_setzero_ps();
        const int32_t* offset = offsets + static_cast<size_t>(o) * taps;
        const float* weight = weights + static_cast<size_t>(o) * taps;
        for (int t = 0; t < taps; t++) {
            const float* pa = transposed + offset[t];
            const __m256 wa = _mm256_set1_ps(weight[t]);
            for (int c = 0; c < channels; c++)
                a[c] = _mm256_add_ps(a[c], _mm256_mul_ps(_mm256_loadu_ps(pa + c * 8), wa));
        }
        float* into = scratch + static_cast<size_t>(o) * stride;
        for (int c = 0; c < channels; c++) _mm256_storeu_ps(into + c * 8, a[c]);
    }
}

// round-half-up of clamp(v, 0, 1) * 255 as the resizer computes it (p + 0.5
// in double, truncated), in single precision: with p = v * 255 rounded,
// trunc(p + 0.5) = floor(p) + (p - floor(p) >= 0.5), and p - floor(p) is exact.
inline __m256i encode_eight(__m256 value) {
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    const __m256 scaled = _mm256_mul_ps(clamped, _mm256_set1_ps(255.0f));
    const __m256i whole = _mm256_cvttps_epi32(scaled);
    const __m256 fraction = _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(whole));
    const __m256i round_up =
        _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    return _mm256_sub_epi32(whole, round_up);  // the mask is -1 where rounding up
}

}  // namespace

size_t vertical_pass_avx2(const float* const* rows, const float* weights, int taps, size_t count,
                          uint8_t* out) {
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
        __m256 sum2 = _mm256_setzero_ps(), sum3 = _mm256_setzero_ps();
        for (int t = 0; t < taps; t++) {
            const __m256 weight = _mm256_set1_ps(weights[t]);
            const float* row = rows[t] + i;
            sum0 = _mm256_add_ps(sum0, _mm256_mul_ps(_mm256_loadu_ps(row), weight));
            sum1 = _mm256_add_ps(sum1, _mm256_mul_ps(_mm256_loadu_ps(row + 8), weight));
            sum2 = _mm256_add_ps(sum2, _mm256_mul_ps(_mm256_loadu_ps(row + 16), weight));
            sum3 = _mm256_add_ps(sum3, _mm256_mul_ps(_mm256_loadu_ps(row + 24), weight));
        }
        // Packing works within 128-bit halves; the permute puts the bytes back in order.
        const __m256i low = _mm256_packs_epi32(encode_eight(sum0), encode_eight(sum1));
        const __m256i high = _mm256_packs_epi32(encode_eight(sum2), encode_eight(sum3));
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(low, high), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    return i;
}

void decode_eight_rows_avx2(const uint8_t* const* rows, int count, size_t samples,
                            float* transposed) {
    const uint8_t* source[8];
    for (int r = 0; r < 8; r++) source[r] = rows[r < count ? r : 0];
    size_t s = 0;
    for (; s + 8 <= samples; s += 8) {
        // An 8 x 8 block of bytes, rows to columns: then each column of eight
        // rows decodes into one register.
        __m128i x[8];
        for (int r = 0; r < 8; r++)
            x[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source[r] + s));
        const __m128i t0 = _mm_unpacklo_epi8(x[0], x[1]);
        const __m128i t1 = _mm_unpacklo_epi8(x[2], x[3]);
        const __m128i t2 = _mm_unpacklo_epi8(x[4], x[5]);
        const __m128i t3 = _mm_unpacklo_epi8(x[6], x[7]);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1);
        const __m128i u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3);
        const __m128i u3 = _mm_unpackhi_epi16(t2, t3);
        const __m128i columns[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                                    _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
        float* out = transposed + s * 8;
        for (int k = 0; k < 4; k++) {
            // Columns 2k and 2k + 1, one decoded each way.
            _mm256_storeu_ps(out + 16 * k, divide_eight(columns[k]));
            _mm256_storeu_ps(out + 16 * k + 8,
                             multiply_eight(_mm_unpackhi_epi64(columns[k], columns[k])));
        }
    }
    for (; s < samples; s++)
        for (int r = 0; r < 8; r++) transposed[s * 8 + r] = decode_one(source[r][s]);
}

void horizontal_pass_eight_rows_avx2(const float* transposed, const axis_weights& axis,
                                     const int32_t* offsets, const int32_t* starts, int channels,
                                     int count, float* scratch, float* const* out) {
    if (channels == 3)
        horizontal_kernel<3>(transposed, axis, offsets, starts, scratch);
    else
        horizontal_kernel<4>(transposed, axis, offsets, starts, scratch);
    // Back to rows.
    const size_t samples = static_cast<size_t>(axis.output_size) * channels;
    size_t s = 0;
    if (count == 8) {
        for (; s + 8 <= samples; s += 8) {
            __m256 block[8];
            for (int k = 0; k < 8; k++) block[k] = _mm256_loadu_ps(scratch + (s + k) * 8);
            transpose_8x8(block);
            for (int r = 0; r < 8; r++) _mm256_storeu_ps(out[r] + s, block[r]);
        }
    }
    for (; s < samples; s++)
        for (int r = 0; r < count; r++) out[r][s] = scratch[s * 8 + r];
}

}  // namespace quillfen

#else

namespace quillfen {

void decode_eight_rows_avx2(const uint8_t* const*, int, size_t, float*) {}
size_t vertical_pass_avx2(const float* const*, const float*, int, size_t, uint8_t*) { return 0; }
void horizontal_pass_eight_rows_avx2(const float*, const axis_weights&, const int32_t*,
                                     const int32_t*, int, int, float*, float* const*) {}

}  // namespace quillfen

#endif
