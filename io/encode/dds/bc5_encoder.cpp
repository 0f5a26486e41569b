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

// The 8-bit block search on the fastest lanes that run everywhere: the same
// bytes as encode_bc4_block.
void encode_bc4_narrowed(const uint8_t samples[16], uint8_t out[8]) {
#if QUILLFEN_HAVE_SSE2
    bc4_kernels::encode_bc4<sse2_lanes>(samples, out);
#else
    bc4_kernels::encode_bc4<scalar_lanes>(samples, out);
#endif
}

// The errors of the 16-bit search, as bc4_block_error16 gives them, one
// sample at a time: the reference.
struct scalar_error16 {
    const uint16_t* samples;
    explicit scalar_error16(const uint16_t s[16]) : samples(s) {}
    uint64_t operator()(int e0, int e1) const {
        return bc4_block_error16(samples, e0, e1, nullptr);
    }
};

#if QUILLFEN_HAVE_SSE2
// The same errors with the eight-value kind's 16 samples in the 32-bit lanes
// of four registers: the same exact integers, step by step, as the scalar
// loop; the squares summed in 64-bit lanes. The six-value kind, rare, one
// sample at a time.
struct sse2_error16 {
    const uint16_t* samples;
    __m128i scaled[4];  // 70 * sample

    explicit sse2_error16(const uint16_t s[16]) : samples(s) {
        const __m128i zero = _mm_setzero_si128();
        for (int h = 0; h < 2; ++h) {
            const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * h));
            const __m128i halves[2] = {_mm_unpacklo_epi16(eight, zero),
                                       _mm_unpackhi_epi16(eight, zero)};
            for (int q = 0; q < 2; ++q) {
                const __m128i v = halves[q];
                scaled[2 * h + q] =
                    _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 6), _mm_slli_epi32(v, 2)),
                                  _mm_slli_epi32(v, 1));
            }
        }
    }

    uint64_t operator()(int e0, int e1) const {
        if (e0 <= e1) return bc4_block_error16(samples, e0, e1, nullptr);
        const int step = 1285 * (e0 - e1);
        const __m128i offset = _mm_set1_epi32(2 * 1285 * 7 * e1 - step);
        const __m128i d = _mm_set1_epi32(step);
        // u >= k * step as u > k * step - 1.
        const __m128i steps[3] = {_mm_set1_epi32(8 * step), _mm_set1_epi32(4 * step),
                                  _mm_set1_epi32(2 * step)};
        const __m128i below[3] = {_mm_set1_epi32(8 * step - 1), _mm_set1_epi32(4 * step - 1),
                                  _mm_set1_epi32(2 * step - 1)};
        __m128i sums = _mm_setzero_si128();
        for (int q = 0; q < 4; ++q) {
            __m128i u = _mm_sub_epi32(scaled[q], offset);
            for (int k = 0; k < 3; ++k)
                u = _mm_sub_epi32(u, _mm_and_si128(_mm_cmpgt_epi32(u, below[k]), steps[k]));
            const __m128i distance = _mm_srai_epi32(_mm_sub_epi32(u, d), 1);
            const __m128i sign = _mm_srai_epi32(distance, 31);
            const __m128i size = _mm_sub_epi32(_mm_xor_si128(distance, sign), sign);
            sums = _mm_add_epi64(sums, _mm_mul_epu32(size, size));
            const __m128i odd = _mm_srli_epi64(size, 32);
            sums = _mm_add_epi64(sums, _mm_mul_epu32(odd, odd));
        }
        return static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
};
#endif

// The running best of the 16-bit search: the first pair of least error.
template <class Error>
struct search16 {
    Error error_of;
    uint64_t best_error = UINT64_MAX;
    int best_e0 = 0;
    int best_e1 = 0;

    // True when the pair (e0, e1) makes strictly less error than the best so far.
    bool consider(int e0, int e1) {
        const uint64_t error = error_of(e0, e1);
        if (error >= best_error) return false;
        best_error = error;
        best_e0 = e0;
        best_e1 = e1;
        return true;
    }
};

// The byte at or below a 16-bit sample (its value in bytes, s / 257, rounded
// down) and the byte at or above it (rounded up).
int byte_below(int sample) { return sample / 257; }
int byte_above(int sample) { return (sample + 256) / 257; }

// The byte nearest to a 16-bit sample, as rounded_to_byte.
int byte_nearest(int sample) { return (sample * 255 + 32767) / 65535; }

// Rounds of moving the endpoints of the best pair by one step while that
// lowers the error: enough for the pair to settle in all but rare blocks.
constexpr int refinement_rounds = 8;

// encode_bc4_block16 with the errors of `Error`.
template <class Error>
void encode_bc4_block16_with(const uint16_t samples[16], uint8_t out[8]) {
    alignas(16) uint8_t narrowed[16];
    int low = samples[0];
    int high = samples[0];
    for (int p = 0; p < 16; ++p) {
        narrowed[p] = static_cast<uint8_t>(byte_nearest(samples[p]));
        low = std::min<int>(low, samples[p]);
        high = std::max<int>(high, samples[p]);
    }
    search16<Error> found{Error(samples)};
    // First the 8-bit search's pair for the samples narrowed to the nearest
    // bytes, so that no block is worse than the narrowed map's.
    uint8_t narrowed_block[8];
    encode_bc4_narrowed(narrowed, narrowed_block);
    found.consider(narrowed_block[0], narrowed_block[1]);
    if (found.best_error != 0) {
        // The eight-value pairs around the samples' range: its ends rounded
        // outwards, and the range inset by a sixteenth at each end rounded to
        // the nearest bytes; a range within one byte's step takes that step.
        int e0 = byte_above(high);
        int e1 = byte_below(low);
        if (e0 == e1) {
            if (e0 < 255)
                ++e0;
            else
                --e1;
        }
        found.consider(e0, e1);
        const int inset = (high - low) / 16;
        const int inset_e0 = byte_nearest(high - inset);
        const int inset_e1 = byte_nearest(low + inset);
        if (inset_e0 > inset_e1) found.consider(inset_e0, inset_e1);
        // The six-value kind between the other samples' ends, for a block
        // with samples nearest to 0 or 255 (0, 0 when there are no others).
        if (byte_nearest(low) == 0 || byte_nearest(high) == 255) {
            int inner_low = 65535;
            int inner_high = 0;
            for (int p = 0; p < 16; ++p) {
                if (narrowed[p] != 0 && narrowed[p] != 255) {
                    inner_low = std::min<int>(inner_low, samples[p]);
                    inner_high = std::max<int>(inner_high, samples[p]);
                }
            }
            if (inner_low > inner_high)
                found.consider(0, 0);
            else
                found.consider(byte_below(inner_low), byte_above(inner_high));
        }
    }
    // Each endpoint of the best eight-value pair moved one step either way,
    // the pair kept of its kind and within 0..255, while that lowers the error.
    for (int round = 0; round < refinement_rounds && found.best_error != 0; ++round) {
        const int e0 = found.best_e0;
        const int e1 = found.best_e1;
        if (e0 <= e1) break;
        bool moved = false;
        if (e0 < 255) moved |= found.consider(e0 + 1, e1);
        if (e0 - 1 > e1) moved |= found.consider(e0 - 1, e1);
        if (e1 + 1 < e0) moved |= found.consider(e0, e1 + 1);
        if (e1 > 0) moved |= found.consider(e0, e1 - 1);
        if (!moved) break;
    }
    uint8_t index[16];
    bc4_block_error16(samples, found.best_e0, found.best_e1, index);
    uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(index[p]) << (3 * p);
    bc4_kernels::write_block(found.best_e0, found.best_e1, bits, out);
}

// Block rows [first_row, end_row) of a 16-bit image as BC5 blocks, each
// block's search judged by `Error`.
template <class Error>
void compress_block_rows16(image_view image, int32_t first_row, int32_t end_row, uint8_t* out) {
    const int32_t blocks_wide = (image.width + 3) / 4;
    const uint16_t* samples = samples16(image);
    const size_t channels = static_cast<size_t>(image.channels);
    const size_t row_samples = static_cast<size_t>(image.width) * channels;
    for (int32_t by = first_row; by < end_row; ++by) {
        const uint16_t* rows[4];
        for (int r = 0; r < 4; ++r)
            rows[r] =
                samples + static_cast<size_t>(std::min(by * 4 + r, image.height - 1)) * row_samples;
        for (int32_t bx = 0; bx < blocks_wide; ++bx, out += 16) {
            uint16_t x[16];
            uint16_t y[16];
            for (int c = 0; c < 4; ++c) {
                const size_t column =
                    static_cast<size_t>(std::min(bx * 4 + c, image.width - 1)) * channels;
                for (int r = 0; r < 4; ++r) {
                    x[r * 4 + c] = rows[r][column];
                    y[r * 4 + c] = rows[r][column + 1];
                }
            }
            encode_bc4_block16_with<Error>(x, out);
            encode_bc4_block16_with<Error>(y, out + 8);
        }
    }
}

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

uint64_t bc4_block_error16(const uint16_t samples[16], int e0, int e1, uint8_t index[16]) {
    uint64_t sum = 0;
    if (e0 > e1) {
        // The eight-value kind: value j (e1 at 0 to e0 at 7) lies at
        // 1285 * (7 * e1 + j * d) 35ths of a 16-bit step, d = e0 - e1, and a
        // sample at 35 * s; the nearest position as bc4_kernels finds it with
        // u = 2 * 35 * s - 2 * 1285 * 7 * e1 + 1285 * d, its remainder giving
        // the signed distance.
        const int step = 1285 * (e0 - e1);
        const int offset = 2 * 1285 * 7 * e1 - step;
        // bc4_kernels::nearest_position's steps, without branches: which are
        // taken is as good as random.
        const int steps[3] = {8 * step, 4 * step, 2 * step};
        for (int p = 0; p < 16; ++p) {
            int u = 70 * samples[p] - offset;
            int position = 0;
            for (int k = 0; k < 3; ++k) {
                const bool taken = u >= steps[k];
                u -= taken ? steps[k] : 0;
                position += taken ? 4 >> k : 0;
            }
            const int64_t distance = (u - step) / 2;
            sum += static_cast<uint64_t>(distance * distance);
            if (index != nullptr)
                index[p] = static_cast<uint8_t>(bc4_kernels::index_of_position(position));
        }
        return sum;
    }
    int32_t values[8];
    bc4_values_x35(e0, e1, values);
    for (int p = 0; p < 16; ++p) {
        const int64_t sample = 35 * int64_t{samples[p]};
        int64_t nearest = INT64_MAX;
        int chosen = 0;
        for (int i = 0; i < 8; ++i) {
            const int64_t value = 257 * int64_t{values[i]};
            const int64_t d = sample > value ? sample - value : value - sample;
            if (d < nearest) {
                nearest = d;
                chosen = i;
            }
        }
        if (index != nullptr) index[p] = static_cast<uint8_t>(chosen);
        sum += static_cast<uint64_t>(nearest * nearest);
    }
    return sum;
}

void encode_bc4_block16(const uint16_t samples[16], uint8_t out[8]) {
    encode_bc4_block16_with<scalar_error16>(samples, out);
}

void compress_bc5_rows(image_view image, int32_t first_row, int32_t end_row, uint8_t* out,
                       bc5_path path) {
    if (image.depth == 16) {
#if QUILLFEN_HAVE_SSE2
        if (path != bc5_path::scalar) {
            compress_block_rows16<sse2_error16>(image, first_row, end_row, out);
            return;
        }
#endif
        compress_block_rows16<scalar_error16>(image, first_row, end_row, out);
        return;
    }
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
