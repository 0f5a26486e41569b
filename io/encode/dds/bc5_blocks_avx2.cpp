#include "io/encode/dds/bc5_blocks_avx2.h"

#include <immintrin.h>

#include <cstring>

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

// Sixteen blocks side by side, one a 16-bit lane: the same search as
// bc4_kernels::encode_bc4 (the same pairs, judged by the same exact errors,
// the first of equals kept), with each block in a lane of its own instead of
// each sample, so that the running best of every block is kept without a
// branch and no sum is taken across lanes.
namespace across {

constexpr int lanes = 16;

// One channel of sixteen blocks: sample[p] holds 14 times sample p of every
// block, lane b for block b; bytes[p] the samples themselves.
struct channel {
    __m256i sample[16];
    __m128i bytes[16];
};

// The errors of one pair for every block: the sums over the 16 samples of the
// squared distance to a nearest value, in fourteenths of a step (four times
// the sevenths of bc4_kernels::nearest_position), as 32-bit sums for blocks
// 0-3 and 8-11 (`first`) and 4-7 and 12-15 (`second`), the order the 16-bit
// lanes of two registers unpack into.
struct errors {
    __m256i first;
    __m256i second;
};

// v = 14 * e1 - 14 * sample, that is minus bc4_kernels::nearest_position's
// u - d; each step of 2kd taken while u >= 2kd is v <= (1 - 2k)d. What is
// left, -(u - d), is twice the distance in sevenths.
QUILLFEN_BC4_INLINE __m256i remainder(__m256i v, __m256i d8, __m256i d4, __m256i d2, __m256i t7,
                                      __m256i t3, __m256i t1) {
    v = _mm256_add_epi16(v, _mm256_andnot_si256(_mm256_cmpgt_epi16(v, t7), d8));
    v = _mm256_add_epi16(v, _mm256_andnot_si256(_mm256_cmpgt_epi16(v, t3), d4));
    v = _mm256_add_epi16(v, _mm256_andnot_si256(_mm256_cmpgt_epi16(v, t1), d2));
    return v;
}

// The error of the eight-value pair e0 > e1 (lane by lane) for every block.
QUILLFEN_BC4_INLINE errors pair_errors(const channel& c, __m256i e0, __m256i e1) {
    const __m256i d = _mm256_sub_epi16(e0, e1);
    const __m256i d2 = _mm256_add_epi16(d, d);
    const __m256i d4 = _mm256_add_epi16(d2, d2);
    const __m256i d8 = _mm256_add_epi16(d4, d4);
    const __m256i t7 = _mm256_sub_epi16(d, d8);
    const __m256i t3 = _mm256_sub_epi16(d, d4);
    const __m256i t1 = _mm256_sub_epi16(_mm256_setzero_si256(), d);
    const __m256i offset = _mm256_mullo_epi16(e1, _mm256_set1_epi16(14));
    __m256i first = _mm256_setzero_si256();
    __m256i second = _mm256_setzero_si256();
    for (int p = 0; p < 16; p += 2) {
        const __m256i a = remainder(_mm256_sub_epi16(offset, c.sample[p]), d8, d4, d2, t7, t3, t1);
        const __m256i b =
            remainder(_mm256_sub_epi16(offset, c.sample[p + 1]), d8, d4, d2, t7, t3, t1);
        const __m256i low = _mm256_unpacklo_epi16(a, b);
        const __m256i high = _mm256_unpackhi_epi16(a, b);
        first = _mm256_add_epi32(first, _mm256_madd_epi16(low, low));
        second = _mm256_add_epi32(second, _mm256_madd_epi16(high, high));
    }
    return {first, second};
}

// The running best of every block: its error and its pair.
struct best_pairs {
    errors error;
    __m256i e0;
    __m256i e1;

    // Takes the pair in the blocks where it makes strictly less error.
    QUILLFEN_BC4_INLINE void consider(const channel& c, __m256i pair_e0, __m256i pair_e1) {
        const errors e = pair_errors(c, pair_e0, pair_e1);
        const __m256i better_first = _mm256_cmpgt_epi32(error.first, e.first);
        const __m256i better_second = _mm256_cmpgt_epi32(error.second, e.second);
        error.first = _mm256_min_epi32(error.first, e.first);
        error.second = _mm256_min_epi32(error.second, e.second);
        // Packing the two halves' masks puts the blocks back in lane order.
        const __m256i better = _mm256_packs_epi32(better_first, better_second);
        e0 = _mm256_blendv_epi8(e0, pair_e0, better);
        e1 = _mm256_blendv_epi8(e1, pair_e1, better);
    }
};

// Every block's error in lane order, in sevenths of a step squared as the
// reference sums them.
inline void errors_in_lane_order(const errors& e, uint32_t out[16]) {
    alignas(32) uint32_t first[8];
    alignas(32) uint32_t second[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(first), e.first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(second), e.second);
    for (int k = 0; k < 4; ++k) {
        out[k] = first[k] / 4;
        out[4 + k] = second[k] / 4;
        out[8 + k] = first[4 + k] / 4;
        out[12 + k] = second[4 + k] / 4;
    }
}

// The sixteen BC4 blocks of one channel, each 8 bytes in the machine's
// (little-endian) order, to `blocks`, 16-byte aligned.
inline void encode_channel(channel& c, uint64_t blocks[16]) {
    __m128i low8 = c.bytes[0];
    __m128i high8 = c.bytes[0];
    for (int p = 1; p < 16; ++p) {
        low8 = _mm_min_epu8(low8, c.bytes[p]);
        high8 = _mm_max_epu8(high8, c.bytes[p]);
    }
    const __m256i low = _mm256_cvtepu8_epi16(low8);
    const __m256i high = _mm256_cvtepu8_epi16(high8);
    const __m256i one = _mm256_set1_epi16(1);

    // Blocks of one value come out of the pair (high, low) with every index
    // 0, as the reference writes them.
    best_pairs best;
    best.e0 = high;
    best.e1 = low;
    best.error = pair_errors(c, high, low);
    // The range inset by a sixteenth at each end, where the range is 16 or more;
    // elsewhere the same pair again, which never wins.
    const __m256i range = _mm256_sub_epi16(high, low);
    const __m256i inset = _mm256_srli_epi16(range, 4);
    if (!_mm256_testz_si256(inset, inset))
        best.consider(c, _mm256_sub_epi16(high, inset), _mm256_add_epi16(low, inset));
    // Each endpoint of the better pair moved one step either way, where the
    // pair stays of the eight-value kind and within 0..255.
    {
        const __m256i e0 = best.e0;
        const __m256i e1 = best.e1;
        const __m256i up0 = _mm256_min_epi16(_mm256_add_epi16(e0, one), _mm256_set1_epi16(255));
        const __m256i down0 = _mm256_sub_epi16(e0, one);
        const __m256i up1 = _mm256_add_epi16(e1, one);
        const __m256i down1 = _mm256_max_epi16(_mm256_sub_epi16(e1, one), _mm256_setzero_si256());
        best.consider(c, up0, e1);
        best.consider(c, _mm256_blendv_epi8(e0, down0, _mm256_cmpgt_epi16(down0, e1)), e1);
        best.consider(c, e0, _mm256_blendv_epi8(e1, up1, _mm256_cmpgt_epi16(e0, up1)));
        best.consider(c, e0, down1);
    }

    // The indices of every block's pair: the nearest position j of each
    // sample, then index 1 for j = 0, 0 for j = 7 and 8 - j between, by a
    // byte shuffle (the high byte of each lane, with its top bit set, gives 0).
    const __m256i d = _mm256_sub_epi16(best.e0, best.e1);
    const __m256i d2 = _mm256_add_epi16(d, d);
    const __m256i d4 = _mm256_add_epi16(d2, d2);
    const __m256i d8 = _mm256_add_epi16(d4, d4);
    const __m256i t7 = _mm256_sub_epi16(d, d8);
    const __m256i t3 = _mm256_sub_epi16(d, d4);
    const __m256i t1 = _mm256_sub_epi16(_mm256_setzero_si256(), d);
    const __m256i offset = _mm256_mullo_epi16(best.e1, _mm256_set1_epi16(14));
    const __m256i table = _mm256_setr_epi8(1, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 6,
                                           5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i index[16];
    for (int p = 0; p < 16; ++p) {
        __m256i v = _mm256_sub_epi16(offset, c.sample[p]);
        const __m256i below4 = _mm256_cmpgt_epi16(v, t7);
        v = _mm256_add_epi16(v, _mm256_andnot_si256(below4, d8));
        const __m256i below2 = _mm256_cmpgt_epi16(v, t3);
        v = _mm256_add_epi16(v, _mm256_andnot_si256(below2, d4));
        const __m256i below1 = _mm256_cmpgt_epi16(v, t1);
        const __m256i position = _mm256_or_si256(
            _mm256_or_si256(_mm256_andnot_si256(below4, _mm256_set1_epi16(4)),
                            _mm256_andnot_si256(below2, _mm256_set1_epi16(2))),
            _mm256_or_si256(_mm256_andnot_si256(below1, one), _mm256_set1_epi16(-32768)));
        index[p] = _mm256_shuffle_epi8(table, position);
    }
    // The 48 index bits as three 16-bit words, pixel 0 lowest.
    auto at = [&](int p, int shift) {
        return shift >= 0 ? _mm256_slli_epi16(index[p], shift)
                          : _mm256_srli_epi16(index[p], -shift);
    };
    const __m256i word0 = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(at(0, 0), at(1, 3)), _mm256_or_si256(at(2, 6), at(3, 9))),
        _mm256_or_si256(at(4, 12), at(5, 15)));
    const __m256i word1 = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(at(5, -1), at(6, 2)), _mm256_or_si256(at(7, 5), at(8, 8))),
        _mm256_or_si256(at(9, 11), at(10, 14)));
    const __m256i word2 = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(at(10, -2), at(11, 1)),
                                                          _mm256_or_si256(at(12, 4), at(13, 7))),
                                          _mm256_or_si256(at(14, 10), at(15, 13)));
    // Each block's 8 bytes (endpoints, then the three words) in a 64-bit
    // lane: the unpacking within each 128-bit half leaves blocks 0, 1, 8, 9
    // in the first register, 2, 3, 10, 11 in the second and so on.
    const __m256i ends = _mm256_or_si256(best.e0, _mm256_slli_epi16(best.e1, 8));
    const __m256i ends_word0_low = _mm256_unpacklo_epi16(ends, word0);
    const __m256i ends_word0_high = _mm256_unpackhi_epi16(ends, word0);
    const __m256i words12_low = _mm256_unpacklo_epi16(word1, word2);
    const __m256i words12_high = _mm256_unpackhi_epi16(word1, word2);
    const __m256i quads[4] = {_mm256_unpacklo_epi32(ends_word0_low, words12_low),
                              _mm256_unpackhi_epi32(ends_word0_low, words12_low),
                              _mm256_unpacklo_epi32(ends_word0_high, words12_high),
                              _mm256_unpackhi_epi32(ends_word0_high, words12_high)};
    for (int q = 0; q < 4; ++q) {
        _mm_store_si128(reinterpret_cast<__m128i*>(blocks + 2 * q),
                        _mm256_castsi256_si128(quads[q]));
        _mm_store_si128(reinterpret_cast<__m128i*>(blocks + 8 + 2 * q),
                        _mm256_extracti128_si256(quads[q], 1));
    }

    // The six-value kind, for the blocks holding 0 or 255 whose best pair is
    // not exact, one block at a time as the reference judges it.
    const __m256i extreme = _mm256_or_si256(_mm256_cmpeq_epi16(low, _mm256_setzero_si256()),
                                            _mm256_cmpeq_epi16(high, _mm256_set1_epi16(255)));
    const __m256i inexact = _mm256_packs_epi32(
        _mm256_xor_si256(_mm256_cmpeq_epi32(best.error.first, _mm256_setzero_si256()),
                         _mm256_set1_epi32(-1)),
        _mm256_xor_si256(_mm256_cmpeq_epi32(best.error.second, _mm256_setzero_si256()),
                         _mm256_set1_epi32(-1)));
    uint32_t candidates =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(extreme, inexact)));
    if (candidates == 0) return;
    uint32_t error8[16];
    errors_in_lane_order(best.error, error8);
    alignas(16) uint8_t bytes[16][16];
    for (int p = 0; p < 16; ++p) _mm_store_si128(reinterpret_cast<__m128i*>(bytes[p]), c.bytes[p]);
    while (candidates != 0) {
        // Two mask bits a lane.
        const int b = __builtin_ctz(candidates) / 2;
        candidates &= ~(3u << (2 * b));
        uint8_t s[16];
        for (int p = 0; p < 16; ++p) s[p] = bytes[p][b];
        uint8_t block[8];
        std::memcpy(block, blocks + b, 8);
        bc4_kernels::encode_six_values_if_better(s, 25 * error8[b], block);
        std::memcpy(blocks + b, block, 8);
    }
}

// A 16 x 16 transpose of bytes: rows[b][p] to columns[p], byte b.
inline void transpose(const __m128i rows[16], __m128i columns[16]) {
    __m128i a[16];
    __m128i b[16];
    for (int k = 0; k < 8; ++k) {
        a[2 * k] = _mm_unpacklo_epi8(rows[2 * k], rows[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi8(rows[2 * k], rows[2 * k + 1]);
    }
    // a[2k] holds pixels 0-7 of blocks 2k and 2k + 1, a[2k + 1] pixels 8-15.
    for (int k = 0; k < 4; ++k) {
        for (int h = 0; h < 2; ++h) {
            b[4 * k + 2 * h] = _mm_unpacklo_epi16(a[4 * k + h], a[4 * k + 2 + h]);
            b[4 * k + 2 * h + 1] = _mm_unpackhi_epi16(a[4 * k + h], a[4 * k + 2 + h]);
        }
    }
    // b[4k + q] holds pixels 4q..4q+3 of blocks 4k..4k+3.
    for (int k = 0; k < 2; ++k) {
        for (int q = 0; q < 4; ++q) {
            a[8 * k + 2 * q] = _mm_unpacklo_epi32(b[8 * k + q], b[8 * k + 4 + q]);
            a[8 * k + 2 * q + 1] = _mm_unpackhi_epi32(b[8 * k + q], b[8 * k + 4 + q]);
        }
    }
    // a[8k + o] holds pixels 2o, 2o + 1 of blocks 8k..8k+7.
    for (int o = 0; o < 8; ++o) {
        columns[2 * o] = _mm_unpacklo_epi64(a[o], a[8 + o]);
        columns[2 * o + 1] = _mm_unpackhi_epi64(a[o], a[8 + o]);
    }
}

inline void load_channel(const __m128i rows[16], channel& c) {
    transpose(rows, c.bytes);
    for (int p = 0; p < 16; ++p)
        c.sample[p] = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(c.bytes[p]), _mm256_set1_epi16(14));
}

// Blocks bx..bx+15 of the block row whose rows are `rows`, every one whole.
void compress_sixteen(image_view image, const uint8_t* const rows[4], int32_t bx, uint8_t* out) {
    alignas(16) uint8_t x[16][16];
    alignas(16) uint8_t y[16][16];
    for (int b = 0; b < lanes; ++b)
        bc4_kernels::block_samples_of<avx2_lanes>(image, rows, bx + b, x[b], y[b]);
    __m128i block_rows[16];
    channel c;
    for (int b = 0; b < lanes; ++b)
        block_rows[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(x[b]));
    load_channel(block_rows, c);
    alignas(16) uint64_t x_blocks[16];
    encode_channel(c, x_blocks);
    for (int b = 0; b < lanes; ++b)
        block_rows[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(y[b]));
    load_channel(block_rows, c);
    alignas(16) uint64_t y_blocks[16];
    encode_channel(c, y_blocks);
    // Each BC5 block: its X block, then its Y block.
    for (int b = 0; b < lanes; b += 2) {
        const __m128i xs = _mm_load_si128(reinterpret_cast<const __m128i*>(x_blocks + b));
        const __m128i ys = _mm_load_si128(reinterpret_cast<const __m128i*>(y_blocks + b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * 16), _mm_unpacklo_epi64(xs, ys));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * 16 + 16), _mm_unpackhi_epi64(xs, ys));
    }
}

}  // namespace across

}  // namespace

void compress_bc5_rows_avx2(image_view image, int32_t first_row, int32_t end_row, uint8_t* out) {
    const int32_t blocks_wide = (image.width + 3) / 4;
    for (int32_t by = first_row; by < end_row; ++by) {
        const uint8_t* rows[4];
        bc4_kernels::block_rows_of(image, by, rows);
        int32_t bx = 0;
        for (; bx + across::lanes <= blocks_wide &&
               bc4_kernels::block_is_whole(image, rows, bx + across::lanes - 1);
             bx += across::lanes, out += across::lanes * 16)
            across::compress_sixteen(image, rows, bx, out);
        for (; bx < blocks_wide; ++bx, out += 16)
            bc4_kernels::compress_block<avx2_lanes>(image, rows, bx, out);
    }
}

}  // namespace quillfen
