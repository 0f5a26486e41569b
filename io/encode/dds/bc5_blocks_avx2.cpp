#include "io/encode/dds/bc5_blocks_avx2.h"

#include <immintrin.h>

#include "io/encode/dds/bc4_kernels.h"

namespace quillfen {

namespace {

// The 16 samples of a block in the 16-bit lanes of one register.
struct avx2_lanes {
    using block = __m256i;

    static block load(const uint8_t s[16]) {
        const __m256i wide =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        return _mm256_mullo_epi16(wide, _mm256_set1_epi16(14));
    }

    static void min_max(const uint8_t s[16], int& low, int& high) {
        bc4_kernels::block_min_max_sse2(s, low, high);
    }

    // bc4_kernels::nearest_position in each lane: u comes in and the
    // remainder goes out; returns the positions.
    static __m256i nearest(__m256i& u, __m256i d) {
        __m256i position = _mm256_setzero_si256();
        const __m256i d2 = _mm256_add_epi16(d, d);
        const __m256i d4 = _mm256_add_epi16(d2, d2);
        const __m256i d8 = _mm256_add_epi16(d4, d4);
        const __m256i steps[3][2] = {
            {d8, _mm256_set1_epi16(4)}, {d4, _mm256_set1_epi16(2)}, {d2, _mm256_set1_epi16(1)}};
        for (const auto& step : steps) {
            const __m256i below = _mm256_cmpgt_epi16(step[0], u);
            u = _mm256_sub_epi16(u, _mm256_andnot_si256(below, step[0]));
            position = _mm256_add_epi16(position, _mm256_andnot_si256(below, step[1]));
        }
        return position;
    }

    // Eight lanes of partial sums for one pair.
    static __m256i squares(const block& b, int e0, int e1) {
        const __m256i d = _mm256_set1_epi16(static_cast<int16_t>(e0 - e1));
        __m256i u =
            _mm256_sub_epi16(b, _mm256_set1_epi16(static_cast<int16_t>(14 * e1 - (e0 - e1))));
        nearest(u, d);
        const __m256i distance = _mm256_srai_epi16(_mm256_sub_epi16(u, d), 1);
        return _mm256_madd_epi16(distance, distance);
    }

    static void error8x4(const block& b, const int e0[4], const int e1[4], uint32_t error[4]) {
        __m256i sums[4];
        for (int k = 0; k < 4; ++k) sums[k] = squares(b, e0[k], e1[k]);
        // Pairwise sums within each half, then the halves added: lane k holds
        // pair k's sum.
        const __m256i both = _mm256_hadd_epi32(_mm256_hadd_epi32(sums[0], sums[1]),
                                               _mm256_hadd_epi32(sums[2], sums[3]));
        const __m128i total =
            _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(error), total);
    }

    static uint64_t packed_indices(const uint8_t index[16]) {
        return bc4_kernels::packed_indices_sse2(index);
    }

    // Each row's 16 bytes shuffled so that its samples 0 come first and its
    // samples 1 next, then the rows' fours joined.
    static bool gather(const uint8_t* const rows[4], size_t offset, int channels, uint8_t x[16],
                       uint8_t y[16]) {
        __m128i order;
        if (channels == 3)
            order = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, -1, -1, -1, -1, -1, -1, -1, -1);
        else if (channels == 4)
            order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, -1, -1, -1, -1, -1, -1, -1, -1);
        else
            return false;
        __m128i row[4];
        for (int r = 0; r < 4; ++r)
            row[r] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + offset)), order);
        const __m128i top = _mm_unpacklo_epi32(row[0], row[1]);     // x0 x1 y0 y1
        const __m128i bottom = _mm_unpacklo_epi32(row[2], row[3]);  // x2 x3 y2 y3
        _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm_unpacklo_epi64(top, bottom));
        _mm_store_si128(reinterpret_cast<__m128i*>(y), _mm_unpackhi_epi64(top, bottom));
        return true;
    }

    static void indices8(const block& b, int e0, int e1, uint8_t index[16]) {
        const __m256i d = _mm256_set1_epi16(static_cast<int16_t>(e0 - e1));
        __m256i u =
            _mm256_sub_epi16(b, _mm256_set1_epi16(static_cast<int16_t>(14 * e1 - (e0 - e1))));
        const __m256i position = nearest(u, d);
        __m256i chosen = _mm256_and_si256(_mm256_sub_epi16(_mm256_set1_epi16(8), position),
                                          _mm256_set1_epi16(7));
        chosen = _mm256_xor_si256(chosen,
                                  _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_set1_epi16(2), chosen),
                                                   _mm256_set1_epi16(1)));
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(chosen), _mm256_extracti128_si256(chosen, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(index), bytes);
    }
};

}  // namespace

void compress_bc5_rows_avx2(image_view image, int32_t first_row, int32_t end_row, uint8_t* out) {
    bc4_kernels::compress_block_rows<avx2_lanes>(image, first_row, end_row, out);
}

}  // namespace quillfen
