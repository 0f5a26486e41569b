#include "io/encode/dds/bc5_encoder.h"

#include <algorithm>
#include <cstdlib>

#include "core/parallel_bands.h"
#include "core/simd_detection.h"
#include "core/vector_extensions.h"
#include "io/encode/dds/bc4_kernels.h"

// Defined by the build where io/encode/dds/bc5_blocks_avx2.cpp is compiled in.
#if defined(QUILLFEN_AVX2_KERNELS)
#include "io/encode/dds/bc5_blocks_avx2.h"
#endif

namespace quillfen {

namespace {

// One sample at a time: the reference.
struct scalar_lanes {
    struct block {
        int32_t s[16];
    };

    static block load(const uint8_t s[16]) {
        block b;
        for (int p = 0; p < 16; ++p) b.s[p] = 14 * s[p];
        return b;
    }

    static void min_max(const uint8_t s[16], int& low, int& high) {
        low = high = s[0];
        for (int p = 1; p < 16; ++p) {
            low = std::min<int>(low, s[p]);
            high = std::max<int>(high, s[p]);
        }
    }

    static void error8x4(const block& b, const int e0[4], const int e1[4], uint32_t error[4]) {
        for (int k = 0; k < 4; ++k) error[k] = error8(b, e0[k], e1[k]);
    }

    static uint32_t error8(const block& b, int e0, int e1) {
        const int d = e0 - e1;
        uint32_t sum = 0;
        for (int p = 0; p < 16; ++p) {
            int u = b.s[p] - (14 * e1 - d);
            bc4_kernels::nearest_position(u, d);
            const int distance = (u - d) / 2;
            sum += static_cast<uint32_t>(distance * distance);
        }
        return sum;
    }

    static uint64_t packed_indices(const uint8_t index[16]) {
        uint64_t bits = 0;
        for (int p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(index[p]) << (3 * p);
        return bits;
    }

    static bool gather(const uint8_t* const*, size_t, int, uint8_t*, uint8_t*) { return false; }

    static void indices8(const block& b, int e0, int e1, uint8_t index[16]) {
        const int d = e0 - e1;
        for (int p = 0; p < 16; ++p) {
            int u = b.s[p] - (14 * e1 - d);
            index[p] = static_cast<uint8_t>(
                bc4_kernels::index_of_position(bc4_kernels::nearest_position(u, d)));
        }
    }
};

#if QUILLFEN_HAVE_SSE2
// The 16 samples of a block in the 16-bit lanes of two registers.
struct sse2_lanes {
    struct block {
        __m128i low;
        __m128i high;
    };

    static block load(const uint8_t s[16]) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i zero = _mm_setzero_si128();
        const __m128i scale = _mm_set1_epi16(14);
        return {_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), scale),
                _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), scale)};
    }

    static void min_max(const uint8_t s[16], int& low, int& high) {
        bc4_kernels::block_min_max_sse2(s, low, high);
    }

    // bc4_kernels::nearest_position in each lane: u comes in and the
    // remainder goes out; returns the positions.
    static __m128i nearest(__m128i& u, __m128i d) {
        __m128i position = _mm_setzero_si128();
        const __m128i d2 = _mm_add_epi16(d, d);
        const __m128i d4 = _mm_add_epi16(d2, d2);
        const __m128i d8 = _mm_add_epi16(d4, d4);
        const __m128i steps[3][2] = {
            {d8, _mm_set1_epi16(4)}, {d4, _mm_set1_epi16(2)}, {d2, _mm_set1_epi16(1)}};
        for (const auto& step : steps) {
            const __m128i below = _mm_cmpgt_epi16(step[0], u);
            u = _mm_sub_epi16(u, _mm_andnot_si128(below, step[0]));
            position = _mm_add_epi16(position, _mm_andnot_si128(below, step[1]));
        }
        return position;
    }

    static __m128i squared_distances(__m128i samples, __m128i offset, __m128i d) {
        __m128i u = _mm_sub_epi16(samples, offset);
        nearest(u, d);
        const __m128i distance = _mm_srai_epi16(_mm_sub_epi16(u, d), 1);
        return _mm_madd_epi16(distance, distance);
    }

    // Four lanes of partial sums for one pair.
    static __m128i squares(const block& b, int e0, int e1) {
        const __m128i d = _mm_set1_epi16(static_cast<int16_t>(e0 - e1));
        const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(14 * e1 - (e0 - e1)));
        return _mm_add_epi32(squared_distances(b.low, offset, d),
                             squared_distances(b.high, offset, d));
    }

    static void error8x4(const block& b, const int e0[4], const int e1[4], uint32_t error[4]) {
        __m128i sums[4];
        for (int k = 0; k < 4; ++k) sums[k] = squares(b, e0[k], e1[k]);
        // A 4 x 4 transpose, then the rows added: lane k holds pair k's sum.
        const __m128i t0 = _mm_unpacklo_epi32(sums[0], sums[1]);
        const __m128i t1 = _mm_unpackhi_epi32(sums[0], sums[1]);
        const __m128i t2 = _mm_unpacklo_epi32(sums[2], sums[3]);
        const __m128i t3 = _mm_unpackhi_epi32(sums[2], sums[3]);
        const __m128i total =
            _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2)),
                          _mm_add_epi32(_mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(error), total);
    }

    static __m128i block_indices(__m128i samples, __m128i offset, __m128i d) {
        __m128i u = _mm_sub_epi16(samples, offset);
        const __m128i position = nearest(u, d);
        const __m128i index =
            _mm_and_si128(_mm_sub_epi16(_mm_set1_epi16(8), position), _mm_set1_epi16(7));
        const __m128i ends =
            _mm_and_si128(_mm_cmpgt_epi16(_mm_set1_epi16(2), index), _mm_set1_epi16(1));
        return _mm_xor_si128(index, ends);
    }

    static uint64_t packed_indices(const uint8_t index[16]) {
        return bc4_kernels::packed_indices_sse2(index);
    }

    static bool gather(const uint8_t* const*, size_t, int, uint8_t*, uint8_t*) { return false; }

    static void indices8(const block& b, int e0, int e1, uint8_t index[16]) {
        const __m128i d = _mm_set1_epi16(static_cast<int16_t>(e0 - e1));
        const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(14 * e1 - (e0 - e1)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(index),
            _mm_packus_epi16(block_indices(b.low, offset, d), block_indices(b.high, offset, d)));
    }
};
#endif

// Block rows per band: a band's blocks are worth a thread's start.
constexpr int64_t smallest_band_rows = 4;

}  // namespace

bc5_path bc5_path_in_use() {
#if defined(QUILLFEN_AVX2_KERNELS)
    if (avx2_in_use()) return bc5_path::avx2;
#endif
    return QUILLFEN_HAVE_SSE2 ? bc5_path::sse2 : bc5_path::scalar;
}

bool bc5_path_available(bc5_path path) {
    switch (path) {
        case bc5_path::scalar:
            return true;
        case bc5_path::sse2:
            return QUILLFEN_HAVE_SSE2 != 0;
        case bc5_path::avx2:
#if defined(QUILLFEN_AVX2_KERNELS)
            return processor_has_avx2();
#else
            return false;
#endif
    }
    return false;
}

size_t bc5_level_bytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) *
           bc5_block_bytes;
}

void encode_bc4_block(const uint8_t samples[16], uint8_t out[8]) {
    bc4_kernels::encode_bc4<scalar_lanes>(samples, out);
}

void compress_bc5_rows(image_view image, int32_t first_row, int32_t end_row, uint8_t* out,
                       bc5_path path) {
    switch (path) {
        case bc5_path::avx2:
#if defined(QUILLFEN_AVX2_KERNELS)
            compress_bc5_rows_avx2(image, first_row, end_row, out);
            return;
#else
            break;
#endif
        case bc5_path::sse2:
#if QUILLFEN_HAVE_SSE2
            bc4_kernels::compress_block_rows<sse2_lanes>(image, first_row, end_row, out);
            return;
#else
            break;
#endif
        case bc5_path::scalar:
            break;
    }
    bc4_kernels::compress_block_rows<scalar_lanes>(image, first_row, end_row, out);
}

void compress_bc5(image_view image, uint8_t* out, int workers) {
    if (!has_image(image) || image.channels < 2 || image.channels > 4) return;
    const int32_t block_rows = (image.height + 3) / 4;
    const size_t row_bytes = static_cast<size_t>((image.width + 3) / 4) * bc5_block_bytes;
    const bc5_path path = bc5_path_in_use();
    run_in_bands(workers, block_rows, smallest_band_rows, [&](int64_t begin, int64_t end) {
        compress_bc5_rows(image, static_cast<int32_t>(begin), static_cast<int32_t>(end),
                          out + static_cast<size_t>(begin) * row_bytes, path);
    });
}

}  // namespace quillfen
