/*
 * Turns eight rows of 16-bit samples into interleaved floats, and weighted sums of float rows back
 * into 16-bit samples, using AVX2. The decoder puts the same sample of eight rows side by side, so
 * that a horizontal pass can work on eight rows per register. The vertical function covers whole
 * blocks of 32 samples and returns where it stopped, so its caller has to finish the row from
 * there. Nothing is kept between calls. Builds for processors other than x86-64 get empty bodies.
 */
#include "core/resampler16_avx2.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

namespace quillfen {

namespace {

// v / 65535 rounded to single precision, as the resizer's float division gives it.
inline __m256 divide_eight(__m128i samples) {
    // Zero extension matters: samples above 32767 would turn negative if sign-extended. Integers
    // up to 65535 are exact in single precision, so the division is the one rounding.
    return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(samples)),
                         _mm256_set1_ps(65535.0f));
}

// The resizer's rounding of clamp(v, 0, 1) * 65535 (p + 0.5 in double,
// truncated) in single precision: with p = v * 65535 rounded, trunc(p + 0.5)
// = floor(p) + (p - floor(p) >= 0.5), and p - floor(p) is exact.
inline __m256i encode_eight(__m256 value) {
    // The operand order also settles NaN: max returns its second operand then, so a NaN sum
    // encodes as 0.
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(value, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    const __m256 scaled = _mm256_mul_ps(clamped, _mm256_set1_ps(65535.0f));
    // Truncation equals floor because the clamp left nothing negative. For 0.25, scaled is
    // 16383.75, whole is 16383 and the fraction 0.75 rounds it up to 16384.
    const __m256i whole = _mm256_cvttps_epi32(scaled);
    const __m256 fraction = _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(whole));
    const __m256i round_up =
        _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    return _mm256_sub_epi32(whole, round_up);  // the mask is -1 where rounding up
}

// Sixteen values of 0 .. 65535 in order: packing works within 128-bit halves,
// the permute puts the halves back in order.
inline __m256i pack_sixteen(__m256i low, __m256i high) {
    // The unsigned pack keeps values above 32767, which a signed one would saturate. 0xD8 picks
    // the 64-bit quarters 0, 2, 1, 3.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
}

}  // namespace

void decode_eight_rows16_avx2(const uint16_t* const* rows, int count, size_t samples,
                              float* transposed) {
    const uint16_t* source[8];
    // Missing rows borrow row 0 so that the eight loads below have readable memory; count must
    // therefore be at least 1. With count 5, lanes 5 to 7 repeat row 0.
    for (int r = 0; r < 8; r++) source[r] = rows[r < count ? r : 0];
    size_t s = 0;
    for (; s + 8 <= samples; s += 8) {
        // An 8 x 8 block of samples, rows to columns: then each column of
        // eight rows decodes into one register.
        __m128i x[8];
        for (int r = 0; r < 8; r++)
            x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source[r] + s));
        // Three rounds of interleaving: t0 pairs rows 0 and 1, u0 joins rows 0 to 3 for samples s
        // and s + 1, and columns[k] ends up with sample s + k of rows 0 to 7.
        const __m128i t0 = _mm_unpacklo_epi16(x[0], x[1]);
        const __m128i t1 = _mm_unpackhi_epi16(x[0], x[1]);
        const __m128i t2 = _mm_unpacklo_epi16(x[2], x[3]);
        const __m128i t3 = _mm_unpackhi_epi16(x[2], x[3]);
        const __m128i t4 = _mm_unpacklo_epi16(x[4], x[5]);
        const __m128i t5 = _mm_unpackhi_epi16(x[4], x[5]);
        const __m128i t6 = _mm_unpacklo_epi16(x[6], x[7]);
        const __m128i t7 = _mm_unpackhi_epi16(x[6], x[7]);
        const __m128i u0 = _mm_unpacklo_epi32(t0, t2);
        const __m128i u1 = _mm_unpackhi_epi32(t0, t2);
        const __m128i u2 = _mm_unpacklo_epi32(t1, t3);
        const __m128i u3 = _mm_unpackhi_epi32(t1, t3);
        const __m128i u4 = _mm_unpacklo_epi32(t4, t6);
        const __m128i u5 = _mm_unpackhi_epi32(t4, t6);
        const __m128i u6 = _mm_unpacklo_epi32(t5, t7);
        const __m128i u7 = _mm_unpackhi_epi32(t5, t7);
        const __m128i columns[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4),
                                    _mm_unpacklo_epi64(u1, u5), _mm_unpackhi_epi64(u1, u5),
                                    _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                                    _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
        float* out = transposed + s * 8;
        for (int k = 0; k < 8; k++) _mm256_storeu_ps(out + 8 * k, divide_eight(columns[k]));
    }
    // A full load here would read past the rows. With 19 samples, the blocks cover 0 to 15 and
    // this loop 16 to 18.
    for (; s < samples; s++)
        for (int r = 0; r < 8; r++)
            transposed[s * 8 + r] = static_cast<float>(source[r][s]) / 65535.0f;
}

size_t vertical_pass16_avx2(const float* const* rows, const float* weights, int taps, size_t count,
                            uint16_t* out) {
    size_t i = 0;
    // With count 100 this writes 96 samples and returns 96.
    for (; i + 32 <= count; i += 32) {
        __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
        __m256 sum2 = _mm256_setzero_ps(), sum3 = _mm256_setzero_ps();
        // Tap order and separate multiply and add keep the rounding of the scalar sum; a fused
        // operation would round once and could change the last bit.
        for (int t = 0; t < taps; t++) {
            const __m256 weight = _mm256_set1_ps(weights[t]);
            const float* row = rows[t] + i;
            sum0 = _mm256_add_ps(sum0, _mm256_mul_ps(_mm256_loadu_ps(row), weight));
            sum1 = _mm256_add_ps(sum1, _mm256_mul_ps(_mm256_loadu_ps(row + 8), weight));
            sum2 = _mm256_add_ps(sum2, _mm256_mul_ps(_mm256_loadu_ps(row + 16), weight));
            sum3 = _mm256_add_ps(sum3, _mm256_mul_ps(_mm256_loadu_ps(row + 24), weight));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            pack_sixteen(encode_eight(sum0), encode_eight(sum1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            pack_sixteen(encode_eight(sum2), encode_eight(sum3)));
    }
    return i;
}

}  // namespace quillfen

#else

namespace quillfen {

void decode_eight_rows16_avx2(const uint16_t* const*, int, size_t, float*) {}
// Returning 0 leaves the whole row to the caller.
size_t vertical_pass16_avx2(const float* const*, const float*, int, size_t, uint16_t*) { return 0; }

}  // namespace quillfen

#endif
