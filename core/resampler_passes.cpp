/*
 * Resamples 8-bit rows in single precision: bytes become floats from 0 to 1, the horizontal pass
 * forms weighted sums along each decoded row, and the vertical pass combines the resulting rows
 * and encodes bytes. Values between the two passes stay unclamped floats, so overshoot is cut and
 * rounding to bytes happens just once, at the end. SSE2 loops take the bulk where available, and
 * scalar loops do what remains or what does not fit the registers. The functions hold no state;
 * buffers and weights come from the caller.
 */
#include "core/resampler_passes.h"

#include <cstddef>
#include <cstdint>

#include "core/resampler_avx2.h"
#include "core/simd_detection.h"

namespace quillfen {

namespace {

// Horizontal first, then vertical, each sum in tap order, in single
// precision, products and sums rounded separately (no contraction).

// Byte to float exactly as the resizer decodes it: a division, not a multiply.
float decode_sample(uint8_t b) { return static_cast<float>(b) / 255.0f; }

uint8_t encode_sample(float value) {
    // Filters with negative weights can push a sum outside 0 to 1. Without the clamp the narrowing
    // cast would wrap: 1.01 would give 258, stored as 2.
    const float clamped = value < 0 ? 0.0f : (value > 1 ? 1.0f : value);
    // The literal 0.5 is a double, so the addition happens in double. In single precision the
    // largest float below 0.5 plus 0.5 would round to 1.0 and encode as 1 instead of 0.
    return static_cast<uint8_t>(static_cast<int>(clamped * 255.0f + 0.5));
}

#if QUILLFEN_HAVE_SSE2
// round-half-up of clamp(v, 0, 1) * 255, computed as the resizer does it in
// double (p + 0.5 truncated) but in single precision: with p = v * 255 rounded,
// trunc(p + 0.5) = floor(p) + (p - floor(p) >= 0.5), and p - floor(p) is exact.
__m128i encode_four(__m128 value) {
    // With a NaN, max returns its second operand, so the lane becomes 0.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 scaled = _mm_mul_ps(clamped, _mm_set1_ps(255.0f));
    // The clamped value is not negative, so truncating is the same as floor. For 0.5, scaled is
    // 127.5, whole is 127 and the fraction 0.5 rounds it up to 128.
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    const __m128i round_up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    return _mm_sub_epi32(whole, round_up);  // the mask is -1 where rounding up
}
#endif

}  // namespace

// Converts sixteen bytes per step, then the rest one by one; with count 20 the last four go
// through decode_sample. Both ways divide, so a sample's value does not depend on its position in
// the row.
void decode_row(const uint8_t* row, size_t count, float* out) {
    size_t i = 0;
#if QUILLFEN_HAVE_SSE2
    const __m128 divisor = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        // Interleaving with zero bytes widens without a sign, so 200 stays 200; doing it again
        // with 16-bit units gives the 32-bit integers that the conversion needs.
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        // Integers up to 255 convert exactly; the division rounds as the scalar one does.
        _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)), divisor));
        _mm_storeu_ps(out + i + 4,
                      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)), divisor));
        _mm_storeu_ps(out + i + 8,
                      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)), divisor));
        _mm_storeu_ps(out + i + 12,
                      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)), divisor));
    }
#endif
    for (; i < count; i++) out[i] = decode_sample(row[i]);
}

// The weights and sources of output o lie at o * taps onwards in two parallel arrays: with 4 taps,
// output 2's tap 1 is entry 9. Sources count pixels, so source 5 of a three-channel row starts at
// float 15. On the four-row path three-channel pixels are loaded and stored as four floats, so
// each decoded row and each output row needs room for one float past its end, and that float must
// not belong to another row.
void horizontal_pass(const float* const* decoded, int count, const axis_weights& axis, int channels,
                     float* const* out) {
    const int taps = axis.taps_per_output;
    const int32_t* sources = axis.sources.data();
    const float* weights = axis.weights.data();
#if QUILLFEN_HAVE_SSE2
    // Only a full batch of four rows with three or four channels fits this layout; other batches
    // use the scalar loops below.
    if ((channels == 3 || channels == 4) && count == rows_per_half) {
        // One pixel per register (a fourth lane of junk for three channels,
        // overwritten by the next pixel's store), one register per row.
        static_assert(rows_per_half == 4);
        // Two outputs at a time: eight independent sums keep the adder busy
        // instead of waiting on one sum's previous addition.
        int o = 0;
        for (; o + 2 <= axis.output_size; o += 2) {
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
            __m128 a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
            __m128 b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps();
            __m128 b2 = _mm_setzero_ps(), b3 = _mm_setzero_ps();
            const int32_t* source = sources + static_cast<size_t>(o) * taps;
            const float* weight = weights + static_cast<size_t>(o) * taps;
            for (int t = 0; t < taps; t++) {
                const size_t first = static_cast<size_t>(source[t]) * channels;
                // The next output's taps follow directly in the arrays, so adding taps to the
                // index reaches output o + 1.
                const size_t second = static_cast<size_t>(source[t + taps]) * channels;
                const __m128 wa = _mm_set1_ps(weight[t]);
                const __m128 wb = _mm_set1_ps(weight[t + taps]);
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(decoded[0] + first), wa));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(decoded[1] + first), wa));
                a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(decoded[2] + first), wa));
                a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(decoded[3] + first), wa));
                b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_loadu_ps(decoded[0] + second), wb));
                b1 = _mm_add_ps(b1, _mm_mul_ps(_mm_loadu_ps(decoded[1] + second), wb));
                b2 = _mm_add_ps(b2, _mm_mul_ps(_mm_loadu_ps(decoded[2] + second), wb));
                b3 = _mm_add_ps(b3, _mm_mul_ps(_mm_loadu_ps(decoded[3] + second), wb));
            }
            // In output order: for three channels each store's fourth lane is
            // overwritten by the next one.
            const size_t at = static_cast<size_t>(o) * channels;
            _mm_storeu_ps(out[0] + at, a0);
            _mm_storeu_ps(out[0] + at + channels, b0);
            _mm_storeu_ps(out[1] + at, a1);
            _mm_storeu_ps(out[1] + at + channels, b1);
            _mm_storeu_ps(out[2] + at, a2);
            _mm_storeu_ps(out[2] + at + channels, b2);
            _mm_storeu_ps(out[3] + at, a3);
            _mm_storeu_ps(out[3] + at + channels, b3);
        }
        // Runs once when output_size is odd: of 7 outputs, 0 to 5 go in pairs and 6 is done here.
        for (; o < axis.output_size; o++) {
            __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
            __m128 sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
            const int32_t* source = sources + static_cast<size_t>(o) * taps;
            const float* weight = weights + static_cast<size_t>(o) * taps;
            for (int t = 0; t < taps; t++) {
                const size_t offset = static_cast<size_t>(source[t]) * channels;
                const __m128 w = _mm_set1_ps(weight[t]);
                sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(decoded[0] + offset), w));
                sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(decoded[1] + offset), w));
                sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(decoded[2] + offset), w));
                sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(decoded[3] + offset), w));
            }
            const size_t at = static_cast<size_t>(o) * channels;
            _mm_storeu_ps(out[0] + at, sum0);
            _mm_storeu_ps(out[1] + at, sum1);
            _mm_storeu_ps(out[2] + at, sum2);
            _mm_storeu_ps(out[3] + at, sum3);
        }
        return;
    }
#endif
    // Handles whatever row and channel counts the vector path declines. Each sum starts at zero
    // and adds its taps in the same order as the vector path, and no float is written past the
    // row's end.
    for (int r = 0; r < count; r++) {
        for (int o = 0; o < axis.output_size; o++) {
            for (int c = 0; c < channels; c++) {
                float sum = 0;
                for (int t = 0; t < taps; t++) {
                    const size_t tap = static_cast<size_t>(o) * taps + t;
                    sum += decoded[r][sources[tap] * channels + c] * weights[tap];
                }
                out[r][o * channels + c] = sum;
            }
        }
    }
}

// Three stages share the index i, each continuing where the previous one stopped. With AVX2 and
// SSE2 both in use and count 59, the first writes 0 to 31, the second 32 to 47 and the scalar loop
// 48 to 58.
void vertical_pass(const float* const* rows, const float* weights, int taps, size_t count,
                   uint8_t* out, bool wide) {
    size_t i = 0;
#if defined(QUILLFEN_AVX2_KERNELS)
    // Nothing here checks the processor, so the caller may set wide only once AVX2 is known to be
    // usable. In builds without these kernels the flag has no effect.
    if (wide) i = vertical_pass_avx2(rows, weights, taps, count, out);
#else
    (void)wide;
#endif
#if QUILLFEN_HAVE_SSE2
    for (; i + 16 <= count; i += 16) {
        __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
        __m128 sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
        // The sums run over taps for a fixed block of samples, so they stay in registers and no
        // buffer of partial sums is needed. Loads are unaligned, so rows may start at any float.
        for (int t = 0; t < taps; t++) {
            const __m128 weight = _mm_set1_ps(weights[t]);
            const float* row = rows[t] + i;
            sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(row), weight));
            sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(row + 4), weight));
            sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(row + 8), weight));
            sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(row + 12), weight));
        }
        // Encoded values lie in 0 to 255, so neither narrowing step saturates. Packs of 128 bits
        // keep their operands in order, so no permute is needed as in the AVX2 version.
        const __m128i low = _mm_packs_epi32(encode_four(sum0), encode_four(sum1));
        const __m128i high = _mm_packs_epi32(encode_four(sum2), encode_four(sum3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    // Also does the whole row when count is below 16 or no vector code is built in.
    for (; i < count; i++) {
        float sum = 0;
        for (int t = 0; t < taps; t++) sum += rows[t][i] * weights[t];
        out[i] = encode_sample(sum);
    }
}

}  // namespace quillfen
