/*
 * Turns rows of float colour samples into luma and chroma planes, and planes into quantised 8 x 8
 * coefficient blocks. The dispatching functions at the end take AVX2 when it is built in and
 * usable at run time, else SSE2 when built in, else one lane. The arithmetic sits in templates
 * shared by all widths, which differ only in the lane type they pass. The only data shared between
 * calls is a constant factor table.
 */
#include "io/encode/jpeg/jpeg_blocks.h"

#include <cstddef>
#include <cstdint>

#include "core/simd_detection.h"
#include "core/vector_extensions.h"
#include "io/encode/jpeg/jpeg_blocks_avx2.h"
#include "io/encode/jpeg/jpeg_kernels.h"

namespace quillfen {

namespace {

// The DCT's scale per row and per column, as the writer writes it.
constexpr float dct_scale[8] = {
    1.0f * 2.828427125f,         1.387039845f * 2.828427125f, 1.306562965f * 2.828427125f,
    1.175875602f * 2.828427125f, 1.0f * 2.828427125f,         0.785694958f * 2.828427125f,
    0.541196100f * 2.828427125f, 0.275899379f * 2.828427125f,
};

// Folds the scaling that the fast DCT leaves in its output into the quantiser, so each coefficient
// needs one multiplication. Entry 0 is 1 / (2.828427125 x 2.828427125), about 0.125.
struct coefficient_factors {
    float values[jpeg_block_samples];
    constexpr coefficient_factors() : values() {
        // The writer's 1 / (table entry * scale[row] * scale[column]), with
        // every table entry 1 at quality 100.
        const int entry = 1;
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column)
                values[row * 8 + column] = 1 / (entry * dct_scale[row] * dct_scale[column]);
    }
};

// Built at compile time and used by every width, so the factors cannot differ between them.
constexpr coefficient_factors factors;

// One float per lane: the writer's own loops.
struct one_lane {
    using vec = float;
    static vec set1(float value) { return value; }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec mul(vec a, vec b) { return a * b; }
};

// The writer's rounding: half away from zero, then truncation.
int16_t quantise(float coefficient, float factor) {
    // Adding half with the value's own sign before the cast, which drops the fraction, gives 2.5
    // -> 3, -2.5 -> -3 and 2.4 -> 2.
    const float v = coefficient * factor;
    return static_cast<int16_t>(static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f));
}

void transform_block_one_lane(const float* plane, size_t stride, const float* factor,
                              int16_t* out) {
    // The work is done on a copy, so the plane stays as it was.
    float block[8][8];
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            block[row][column] = plane[row * stride + column];
    // Rows go before columns here and in the vector code; float rounding depends on the order, so
    // swapping the passes in one version could change its coefficients.
    for (int row = 0; row < 8; ++row) {
        float d[8];
        for (int i = 0; i < 8; ++i) d[i] = block[row][i];
        jpeg_kernels::forward_dct<one_lane>(d);
        for (int i = 0; i < 8; ++i) block[row][i] = d[i];
    }
    for (int column = 0; column < 8; ++column) {
        float d[8];
        for (int i = 0; i < 8; ++i) d[i] = block[i][column];
        jpeg_kernels::forward_dct<one_lane>(d);
        for (int i = 0; i < 8; ++i) block[i][column] = d[i];
    }
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            out[row * 8 + column] = quantise(block[row][column], factor[row * 8 + column]);
}

#if QUILLFEN_HAVE_SSE2

// Each operation is the single-precision one of one_lane, done on four values at once, so the
// shared templates round alike in both.
struct sse2_lanes {
    using vec = __m128;
    static vec set1(float value) { return _mm_set1_ps(value); }
    static vec add(vec a, vec b) { return _mm_add_ps(a, b); }
    static vec sub(vec a, vec b) { return _mm_sub_ps(a, b); }
    static vec mul(vec a, vec b) { return _mm_mul_ps(a, b); }
};

void convert_to_ycbcr_sse2(const float* r, const float* g, const float* b, size_t count, float* y,
                           float* cb, float* cr) {
    // Whole vectors are read and written, so count must be a multiple of 4: a count of 6 would
    // touch elements 6 and 7 too. The pointers need no alignment.
    for (size_t i = 0; i < count; i += 4) {
        __m128 luma;
        __m128 blue;
        __m128 red;
        jpeg_kernels::convert_colour<sse2_lanes>(_mm_loadu_ps(r + i), _mm_loadu_ps(g + i),
                                                 _mm_loadu_ps(b + i), luma, blue, red);
        _mm_storeu_ps(y + i, luma);
        _mm_storeu_ps(cb + i, blue);
        _mm_storeu_ps(cr + i, red);
    }
}

void transpose4(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// The quantised, rounded coefficients of four lanes, as 32-bit integers.
__m128i quantise4(__m128 coefficients, const float* factor) {
    const __m128 v = _mm_mul_ps(coefficients, _mm_loadu_ps(factor));
    // The mask is all ones in lanes below zero and selects -0.5 there, 0.5 elsewhere. Negative
    // zero does not count as below zero, as in quantise, and ends as 0 either way.
    const __m128 negative = _mm_cmplt_ps(v, _mm_setzero_ps());
    const __m128 half = _mm_or_ps(_mm_and_ps(negative, _mm_set1_ps(-0.5f)),
                                  _mm_andnot_ps(negative, _mm_set1_ps(0.5f)));
    // Truncates towards zero like the scalar cast; the rounding conversion _mm_cvtps_epi32 would
    // round a second time.
    return _mm_cvttps_epi32(_mm_add_ps(v, half));
}

// Four lanes: each half block (four rows, or four columns) in eight vectors.
void transform_block_sse2(const float* plane, size_t stride, const float* factor, int16_t* out) {
    // Columns 0-3 and 4-7 of each row.
    __m128 left[8];
    __m128 right[8];
    for (int row = 0; row < 8; ++row) {
        left[row] = _mm_loadu_ps(plane + row * stride);
        right[row] = _mm_loadu_ps(plane + row * stride + 4);
    }
    // Transposed: top[c] holds column c of rows 0-3, bottom[c] of rows 4-7.
    __m128 top[8] = {left[0], left[1], left[2], left[3], right[0], right[1], right[2], right[3]};
    __m128 bottom[8] = {left[4], left[5], left[6], left[7], right[4], right[5], right[6], right[7]};
    // The DCT works across the eight vectors, lane by lane, so each row must first be spread over
    // them, one lane per row.
    transpose4(top[0], top[1], top[2], top[3]);
    transpose4(top[4], top[5], top[6], top[7]);
    transpose4(bottom[0], bottom[1], bottom[2], bottom[3]);
    transpose4(bottom[4], bottom[5], bottom[6], bottom[7]);
    // The rows' DCT, four rows per vector.
    jpeg_kernels::forward_dct<sse2_lanes>(top);
    jpeg_kernels::forward_dct<sse2_lanes>(bottom);
    // Back to rows: left[r] holds coefficients 0-3 of row r, right[r] 4-7.
    transpose4(top[0], top[1], top[2], top[3]);
    transpose4(top[4], top[5], top[6], top[7]);
    transpose4(bottom[0], bottom[1], bottom[2], bottom[3]);
    transpose4(bottom[4], bottom[5], bottom[6], bottom[7]);
    // After the second transpose, top[0..3] hold coefficients 0-3 of rows 0-3 and top[4..7] their
    // coefficients 4-7; bottom holds the same for rows 4-7.
    for (int row = 0; row < 4; ++row) {
        left[row] = top[row];
        right[row] = top[row + 4];
        left[row + 4] = bottom[row];
        right[row + 4] = bottom[row + 4];
    }
    // The columns' DCT, four columns per vector.
    jpeg_kernels::forward_dct<sse2_lanes>(left);
    jpeg_kernels::forward_dct<sse2_lanes>(right);
    for (int row = 0; row < 8; ++row) {
        const __m128i low = quantise4(left[row], factor + row * 8);
        const __m128i high = quantise4(right[row], factor + row * 8 + 4);
        // Packing puts low's four values first, keeping column order. It saturates where the
        // one-lane cast would wrap, so the two agree only for coefficients that fit in 16 bits.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + row * 8), _mm_packs_epi32(low, high));
    }
}

#endif

}  // namespace

// Points to 64 floats in static storage, valid for the whole run; the caller must not free them.
const float* jpeg_coefficient_factors() { return factors.values; }

void convert_to_ycbcr_one_lane(const float* r, const float* g, const float* b, size_t count,
                               float* y, float* cb, float* cr) {
    for (size_t i = 0; i < count; ++i)
        jpeg_kernels::convert_colour<one_lane>(r[i], g[i], b[i], y[i], cb[i], cr[i]);
}

void transform_blocks_one_lane(const float* plane, size_t stride, size_t blocks, int16_t* out) {
    // Block 2, for example, starts at column 16 of the plane and writes from out[128]. Its rows
    // lie stride floats apart, so stride must be at least 8 x blocks.
    for (size_t k = 0; k < blocks; ++k)
        transform_block_one_lane(plane + k * jpeg_block_side, stride, factors.values,
                                 out + k * jpeg_block_samples);
}

void convert_to_ycbcr(const float* r, const float* g, const float* b, size_t count, float* y,
                      float* cb, float* cr) {
#if defined(QUILLFEN_AVX2_KERNELS)
    // The check must come before the call, since that code would fault on a processor without
    // AVX2. It steps by 8, which is why callers must give a multiple of 8 although SSE2 needs only
    // 4.
    if (avx2_in_use()) {
        convert_to_ycbcr_avx2(r, g, b, count, y, cb, cr);
        return;
    }
#endif
#if QUILLFEN_HAVE_SSE2
    convert_to_ycbcr_sse2(r, g, b, count, y, cb, cr);
#else
    convert_to_ycbcr_one_lane(r, g, b, count, y, cb, cr);
#endif
}

void transform_blocks(const float* plane, size_t stride, size_t blocks, int16_t* out) {
#if defined(QUILLFEN_AVX2_KERNELS)
    if (avx2_in_use()) {
        // The factors are passed in because the table is internal to this source.
        transform_blocks_avx2(plane, stride, blocks, factors.values, out);
        return;
    }
#endif
#if QUILLFEN_HAVE_SSE2
    for (size_t k = 0; k < blocks; ++k)
        transform_block_sse2(plane + k * jpeg_block_side, stride, factors.values,
                             out + k * jpeg_block_samples);
#else
    transform_blocks_one_lane(plane, stride, blocks, out);
#endif
}

}  // namespace quillfen
