/*
 * Runs the shared BC5 block loop with sixteen samples to a register. For each channel of a block
 * the loop takes the range from min_max, scores endpoint pairs with error, then has indices pick
 * the final codes. Call it only where the processor has AVX2, as nothing here checks.
 */
#include "io/bc5_blocks_avx2.h"

#include <immintrin.h>

#include "io/bc4_kernels.h"

namespace {

// The 16 samples of a block in the 16-bit lanes of one register.
struct avx2_lanes {
    using block = __m256i;

    static block load(const uint8_t s[16]) {
        const __m256i wide =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        // 35 = 5 * 7 keeps BC4's fifths and sevenths whole, and 255 * 35 = 8925 fits a signed
        // lane.
        return _mm256_mullo_epi16(wide, _mm256_set1_epi16(35));
    }

    static void min_max(const uint8_t s[16], int& low, int& high) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        // Each fold halves the distance, so byte 0 ends up covering all sixteen. The shifts bring
        // zeros into the upper bytes, hence the final masks.
        __m128i lo = _mm_min_epu8(v, _mm_srli_si128(v, 8));
        __m128i hi = _mm_max_epu8(v, _mm_srli_si128(v, 8));
        lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
        hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
        lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2));
        hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
        lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1));
        hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
        low = _mm_cvtsi128_si32(lo) & 0xFF;
        high = _mm_cvtsi128_si32(hi) & 0xFF;
    }

    static __m256i distance(block b, int32_t value) {
        return _mm256_abs_epi16(
            _mm256_sub_epi16(b, _mm256_set1_epi16(static_cast<int16_t>(value))));
    }

    static uint32_t error(const block& b, const int32_t values[8]) {
        __m256i nearest = distance(b, values[0]);
        for (int i = 1; i < 8; ++i) nearest = _mm256_min_epi16(nearest, distance(b, values[i]));
        // Sixteen squares of at most 8925 add up to under 2^31, so no sum overflows.
        const __m256i squares = _mm256_madd_epi16(nearest, nearest);
        __m128i sum =
            _mm_add_epi32(_mm256_castsi256_si128(squares), _mm256_extracti128_si256(squares, 1));
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
    }

    static void indices(const block& b, const int32_t values[8], uint8_t index[16]) {
        __m256i nearest = distance(b, values[0]);
        __m256i chosen = _mm256_setzero_si256();
        for (int i = 1; i < 8; ++i) {
            const __m256i d = distance(b, values[i]);
            // Strictly closer, so a tie keeps the lower index.
            const __m256i closer = _mm256_cmpgt_epi16(nearest, d);
            nearest = _mm256_min_epi16(nearest, d);
            chosen = _mm256_blendv_epi8(chosen, _mm256_set1_epi16(static_cast<int16_t>(i)), closer);
        }
        // Packing the two halves as 128-bit registers keeps the samples in order; a 256-bit pack
        // would interleave them.
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(chosen), _mm256_extracti128_si256(chosen, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(index), bytes);
    }
};

}  // namespace

void compress_bc5_rows_avx2(image_view image, int32_t first_row, int32_t end_row, uint8_t* out) {
    bc4_kernels::compress_block_rows<avx2_lanes>(image, first_row, end_row, out);
}
