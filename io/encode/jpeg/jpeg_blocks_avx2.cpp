#include "io/encode/jpeg/jpeg_blocks_avx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/transpose_avx2.h"
#include "io/encode/jpeg/jpeg_kernels.h"

namespace quillfen {

// Only intrinsics, this file's own functions and core/transpose_avx2.h's
// (internal to each source) here: an inline function of a shared header
// compiled with -mavx2 could be the copy the linker keeps for every caller,
// including those on processors without AVX2.

namespace {

// Multiply, add and subtract are the IEEE operations of the one-lane code,
// lane by lane (no fused multiply-add).
struct avx2_lanes {
    using vec = __m256;
    static vec set1(float value) { return _mm256_set1_ps(value); }
    static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_ps(a, b); }
    static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
};

inline __attribute__((always_inline)) __m256i quantise8(__m256 coefficients, const float* factor) {
    const __m256 v = _mm256_mul_ps(coefficients, _mm256_loadu_ps(factor));
    const __m256 negative = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 half = _mm256_blendv_ps(_mm256_set1_ps(0.5f), _mm256_set1_ps(-0.5f), negative);
    return _mm256_cvttps_epi32(_mm256_add_ps(v, half));
}

void transform_block(const float* plane, size_t stride, const float* factor, int16_t* out) {
    __m256 d[8];
    for (int row = 0; row < 8; ++row) d[row] = _mm256_loadu_ps(plane + row * stride);
    // The rows' DCT, a row per lane; then the columns', a column per lane.
    transpose_8x8(d);
    jpeg_kernels::forward_dct<avx2_lanes>(d);
    transpose_8x8(d);
    jpeg_kernels::forward_dct<avx2_lanes>(d);
    for (int row = 0; row < 8; row += 2) {
        const __m256i first = quantise8(d[row], factor + row * 8);
        const __m256i second = quantise8(d[row + 1], factor + row * 8 + 8);
        // The packing works within 128-bit halves; the permutation puts the
        // two rows back in order.
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + row * 8), packed);
    }
}

}  // namespace

void convert_to_ycbcr_avx2(const float* r, const float* g, const float* b, size_t count, float* y,
                           float* cb, float* cr) {
    for (size_t i = 0; i < count; i += 8) {
        __m256 luma;
        __m256 blue;
        __m256 red;
        jpeg_kernels::convert_colour<avx2_lanes>(_mm256_loadu_ps(r + i), _mm256_loadu_ps(g + i),
                                                 _mm256_loadu_ps(b + i), luma, blue, red);
        _mm256_storeu_ps(y + i, luma);
        _mm256_storeu_ps(cb + i, blue);
        _mm256_storeu_ps(cr + i, red);
    }
}

void transform_blocks_avx2(const float* plane, size_t stride, size_t blocks, const float* factors,
                           int16_t* out) {
    for (size_t k = 0; k < blocks; ++k)
        transform_block(plane + k * jpeg_block_side, stride, factors, out + k * jpeg_block_samples);
}

}  // namespace quillfen
