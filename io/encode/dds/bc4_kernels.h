#pragma once

// The BC4 endpoint search and the BC5 block loop written once over a lane
// type, for every instruction set that runs them; internal to io/. Every lane
// type computes exactly the same integers (no rounding anywhere), so the
// blocks are the same bytes whatever the width.
//
// Included only by the sources that run it, each with its own `Lanes` type:
//   using block = ...;          16 samples, each times 14, in 16-bit lanes
//   block load(const uint8_t s[16]);
//   void min_max(const uint8_t s[16], int& low, int& high);
//   void error8x4(const block&, const int e0[4], const int e1[4], uint32_t error[4]);
//   void indices8(const block&, int e0, int e1, uint8_t index[16]);
//   uint64_t packed_indices(const uint8_t index[16]);   3 bits each, pixel 0 lowest
//   bool gather(const uint8_t* const rows[4], size_t offset, int channels,
//               uint8_t x[16], uint8_t y[16]);
//       samples 0 and 1 of the 4 x 4 pixels from rows[r] + offset on, where
//       16 bytes may be read from each; false leaves it to the caller
// error8x4 and indices8 serve endpoints e0 > e1 (the eight-value kind) and
// compute, for every sample, what nearest_position below computes; error8x4
// gives for each of four pairs the sum of the squared distances in sevenths
// of an 8-bit step (7 * sample - 7 * value), squared. The six-value kind,
// rare, is judged one sample at a time on every path. The types are local to each source, so
// nothing compiled for a wider instruction set is shared with code that runs
// everywhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/image_data.h"
#include "core/simd_detection.h"
#include "io/decode/bc4_block.h"

#if defined(__GNUC__)
#define QUILLFEN_BC4_INLINE inline __attribute__((always_inline))
#else
#define QUILLFEN_BC4_INLINE inline
#endif

namespace quillfen {

namespace bc4_kernels {

// The eight-value kind's nearest value to a sample, with d = e0 - e1 > 0: the
// values lie at 7 * e1 + j * d (in sevenths) for positions j = 0 (e1) to 7
// (e0), and the nearest position is floor(u / 2d) clamped to 0..7, with
// u = 14 * sample - 14 * e1 + d, found by three comparisons that take 8d, 4d
// and 2d off u. What is left of u gives the distance: (u - d) / 2 sevenths,
// exact, clamped or not. `u` comes in and the remainder goes out.
QUILLFEN_BC4_INLINE int nearest_position(int& u, int d) {
    int position = 0;
    for (int step = 4; step >= 1; step /= 2) {
        if (u >= 2 * step * d) {
            u -= 2 * step * d;
            position += step;
        }
    }
    return position;
}

#if QUILLFEN_HAVE_SSE2
// The lowest and highest of a block's 16 samples, by halving the register four
// times: the one form of every lane type's min_max.
QUILLFEN_BC4_INLINE void block_min_max_sse2(const uint8_t s[16], int& low, int& high) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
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
#endif

// The block index of position j: 1 for e1, 0 for e0, 8 - j between.
QUILLFEN_BC4_INLINE int index_of_position(int j) {
    const int index = (8 - j) & 7;
    return index < 2 ? index ^ 1 : index;
}

// The six-value kind (e0 <= e1), one sample at a time: the squared distance of
// every sample to its nearest value in 35ths of a step, and the first index of
// a nearest value.
inline uint32_t error6(const uint8_t s[16], int e0, int e1, uint8_t* index) {
    int32_t values[8];
    bc4_values_x35(e0, e1, values);
    uint32_t sum = 0;
    for (int p = 0; p < 16; ++p) {
        const int32_t sample = 35 * s[p];
        int32_t nearest = sample > values[0] ? sample - values[0] : values[0] - sample;
        int chosen = 0;
        for (int i = 1; i < 8; ++i) {
            const int32_t d = sample > values[i] ? sample - values[i] : values[i] - sample;
            if (d < nearest) {
                nearest = d;
                chosen = i;
            }
        }
        if (index != nullptr) index[p] = static_cast<uint8_t>(chosen);
        sum += static_cast<uint32_t>(nearest * nearest);
    }
    return sum;
}

// A BC4 block of endpoints e0 and e1 and the packed indices `bits`.
inline void write_block(int e0, int e1, uint64_t bits, uint8_t out[8]) {
    out[0] = static_cast<uint8_t>(e0);
    out[1] = static_cast<uint8_t>(e1);
    for (int k = 0; k < 6; ++k) out[2 + k] = static_cast<uint8_t>(bits >> (8 * k));
}

// The six-value kind for a block holding 0 or 255: the pair of the lowest and
// highest of its other samples (0, 0 when there are none), written over `out`
// when its error is strictly less than `best_error` (in 35ths of a step,
// squared).
inline void encode_six_values_if_better(const uint8_t s[16], uint32_t best_error, uint8_t out[8]) {
    int inner_low = 255;
    int inner_high = 0;
    for (int p = 0; p < 16; ++p) {
        if (s[p] != 0 && s[p] != 255) {
            inner_low = std::min<int>(inner_low, s[p]);
            inner_high = std::max<int>(inner_high, s[p]);
        }
    }
    if (inner_low > inner_high) inner_low = inner_high = 0;  // only 0 and 255
    uint8_t index[16];
    if (error6(s, inner_low, inner_high, index) >= best_error) return;
    uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(index[p]) << (3 * p);
    write_block(inner_low, inner_high, bits, out);
}

#if QUILLFEN_HAVE_SSE2
// Sixteen 3-bit indices (one a byte, at most 7) packed, pixel 0 lowest, in
// SSE2: pairs, then fours, then eights joined by shifts.
QUILLFEN_BC4_INLINE uint64_t packed_indices_sse2(const uint8_t index[16]) {
    const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(index));
    const __m128i pairs = _mm_or_si128(_mm_and_si128(bytes, _mm_set1_epi16(0x00FF)),
                                       _mm_srli_epi16(bytes, 5));  // 6 bits a 16-bit lane
    const __m128i fours = _mm_or_si128(_mm_and_si128(pairs, _mm_set1_epi32(0x0000FFFF)),
                                       _mm_srli_epi32(pairs, 10));  // 12 bits a 32-bit lane
    const __m128i eights = _mm_or_si128(_mm_and_si128(fours, _mm_set_epi32(0, -1, 0, -1)),
                                        _mm_srli_epi64(fours, 20));  // 24 bits a 64-bit lane
    const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
    const uint64_t high =
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
    return low | high << 24;
}
#endif

template <class Lanes>
struct search {
    typename Lanes::block samples;
    uint32_t best_error;  // in 35ths of a step, squared
    int best_e0;
    int best_e1;

    // Keeps the first of four eight-value pairs e0 > e1 that makes strictly
    // less error than the best so far, taken in order.
    QUILLFEN_BC4_INLINE void consider(const int e0[4], const int e1[4]) {
        uint32_t errors[4];
        Lanes::error8x4(samples, e0, e1, errors);
        for (int k = 0; k < 4; ++k) {
            // Without a branch: which pair wins is as good as random.
            const uint32_t error = 25 * errors[k];
            const bool better = error < best_error;
            best_error = better ? error : best_error;
            best_e0 = better ? e0[k] : best_e0;
            best_e1 = better ? e1[k] : best_e1;
        }
    }
};

// One channel of a block as BC4. The endpoints are the best of: the lowest
// and highest sample (eight values), the same range inset by a sixteenth at
// each end (where the values of a spread of samples sit best), each endpoint
// of the better one moved by one step either way, and, for a block holding 0
// or 255, the six-value kind between the other samples' lowest and highest.
// Each pair is judged by its exact squared error with every sample at a
// nearest value; the first of equals wins.
template <class Lanes>
QUILLFEN_BC4_INLINE void encode_bc4(const uint8_t s[16], uint8_t out[8]) {
    int low = 0;
    int high = 0;
    Lanes::min_max(s, low, high);
    if (low == high) {
        // Index 0 of either kind is endpoint 0: every sample exact.
        out[0] = out[1] = static_cast<uint8_t>(high);
        for (int k = 2; k < 8; ++k) out[k] = 0;
        return;
    }
    search<Lanes> found;
    found.samples = Lanes::load(s);
    // Pairs that do not apply stand in as a pair already judged, which never
    // wins again.
    found.best_error = UINT32_MAX;
    found.best_e0 = high;
    found.best_e1 = low;
    const int range = high - low;
    const int inset = range >= 16 ? range / 16 : 0;
    const int first_e0[4] = {high, high - inset, high, high};
    const int first_e1[4] = {low, low + inset, low, low};
    found.consider(first_e0, first_e1);
    if (found.best_error != 0) {
        const int e0 = found.best_e0;
        const int e1 = found.best_e1;
        const int moved_e0[4] = {e0 < 255 ? e0 + 1 : e0, e0 - 1 > e1 ? e0 - 1 : e0, e0, e0};
        const int moved_e1[4] = {e1, e1, e1 + 1 < e0 ? e1 + 1 : e1, e1 > 0 ? e1 - 1 : e1};
        found.consider(moved_e0, moved_e1);
    }
    alignas(16) uint8_t index[16];
    Lanes::indices8(found.samples, found.best_e0, found.best_e1, index);
    write_block(found.best_e0, found.best_e1, Lanes::packed_indices(index), out);
    if (found.best_error != 0 && (low == 0 || high == 255))
        encode_six_values_if_better(s, found.best_error, out);
}

// The four rows of block row `by` of `image`, the last row repeated past the
// bottom edge.
inline void block_rows_of(image_view image, int32_t by, const uint8_t* rows[4]) {
    const size_t row_bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
    for (int r = 0; r < 4; ++r) {
        const int32_t y = std::min(by * 4 + r, image.height - 1);
        rows[r] = image.pixels + static_cast<size_t>(y) * row_bytes;
    }
}

// True when block `bx` of the block row whose rows are `rows` lies inside the
// image and 16 bytes from each of its rows' first pixel may be read: true for
// every block but the last few.
inline bool block_is_whole(image_view image, const uint8_t* const rows[4], int32_t bx) {
    const size_t channels = static_cast<size_t>(image.channels);
    const uint8_t* const image_end = image.pixels + static_cast<size_t>(image.width) * channels *
                                                        static_cast<size_t>(image.height);
    return bx * 4 + 3 < image.width &&
           rows[3] + static_cast<size_t>(bx) * 4 * channels + 16 <= image_end;
}

// Samples 0 and 1 of block `bx` of the block row whose rows are `rows`,
// pixels past the right edge repeating the edge's.
template <class Lanes>
QUILLFEN_BC4_INLINE void block_samples_of(image_view image, const uint8_t* const rows[4],
                                          int32_t bx, uint8_t x[16], uint8_t y[16]) {
    const size_t channels = static_cast<size_t>(image.channels);
    size_t column[4];
    for (int c = 0; c < 4; ++c)
        column[c] = static_cast<size_t>(std::min(bx * 4 + c, image.width - 1)) * channels;
    if (!block_is_whole(image, rows, bx) || !Lanes::gather(rows, column[0], image.channels, x, y)) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                const uint8_t* p = rows[r] + column[c];
                x[r * 4 + c] = p[0];
                y[r * 4 + c] = p[1];
            }
        }
    }
}

// Block `bx` of the block row whose rows are `rows` as a BC5 block (sample 0
// in the first BC4 block, sample 1 in the second) to `out`.
template <class Lanes>
QUILLFEN_BC4_INLINE void compress_block(image_view image, const uint8_t* const rows[4], int32_t bx,
                                        uint8_t* out) {
    alignas(16) uint8_t x[16];
    alignas(16) uint8_t y[16];
    block_samples_of<Lanes>(image, rows, bx, x, y);
    encode_bc4<Lanes>(x, out);
    encode_bc4<Lanes>(y, out + 8);
}

// Block rows [first_row, end_row) of `image` as BC5 blocks, left to right, to
// `out`. Pixels past the right or bottom edge repeat the edge's.
template <class Lanes>
void compress_block_rows(image_view image, int32_t first_row, int32_t end_row, uint8_t* out) {
    const int32_t blocks_wide = (image.width + 3) / 4;
    for (int32_t by = first_row; by < end_row; ++by) {
        const uint8_t* rows[4];
        block_rows_of(image, by, rows);
        for (int32_t bx = 0; bx < blocks_wide; ++bx, out += 16)
            compress_block<Lanes>(image, rows, bx, out);
    }
}

}  // namespace bc4_kernels

}  // namespace quillfen
