#pragma once

// The BC4 endpoint search and the BC5 block loop written once over a lane
// type, for every instruction set that runs them; internal to io/. Every lane
// type computes exactly the same integers (no rounding anywhere), so the
// blocks are the same bytes whatever the width.
//
// Included only by the sources that run it, each with its own `Lanes` type:
//   using block = ...;                    16 samples, each times 35, in 16-bit lanes
//   block load(const uint8_t s[16]);
//   void min_max(const uint8_t s[16], int& low, int& high);
//   uint32_t error(const block&, const int32_t values[8]);
//       the sum over the samples of the squared distance to the nearest value
//   void indices(const block&, const int32_t values[8], uint8_t index[16]);
//       for each sample the first index of a nearest value
// The types are local to each source, so nothing compiled for a wider
// instruction set is shared with code that runs everywhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/image_data.h"
#include "io/bc4_block.h"

#if defined(__GNUC__)
#define QUILLFEN_BC4_INLINE inline __attribute__((always_inline))
#else
#define QUILLFEN_BC4_INLINE inline
#endif

namespace bc4_kernels {

template <class Lanes>
struct search {
    typename Lanes::block samples;
    int32_t values[8];
    uint32_t best_error;
    int best_e0;
    int best_e1;

    // Keeps endpoints e0, e1 when they make strictly less error than the best so far.
    QUILLFEN_BC4_INLINE void consider(int e0, int e1) {
        bc4_values_x35(e0, e1, values);
        const uint32_t error = Lanes::error(samples, values);
        if (error < best_error) {
            best_error = error;
            best_e0 = e0;
            best_e1 = e1;
        }
    }
};

// One channel of a block as BC4. The endpoints are the best of: the lowest
// and highest sample (eight values), the same range inset by a sixteenth at
// each end (where the values of a spread of samples sit best), each endpoint
// of the better one moved by one step either way, and, for a block holding 0
// or 255, the six-value kind between the other samples' lowest and highest.
// Each pair is judged by its exact squared error with every sample at its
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
    bc4_values_x35(high, low, found.values);
    found.best_error = Lanes::error(found.samples, found.values);
    found.best_e0 = high;
    found.best_e1 = low;
    const int range = high - low;
    if (range >= 16) found.consider(high - range / 16, low + range / 16);
    if (found.best_error != 0) {
        const int e0 = found.best_e0;
        const int e1 = found.best_e1;
        if (e0 < 255) found.consider(e0 + 1, e1);
        if (e0 - 1 > e1) found.consider(e0 - 1, e1);
        if (e1 + 1 < e0) found.consider(e0, e1 + 1);
        if (e1 > 0) found.consider(e0, e1 - 1);
    }
    if (found.best_error != 0 && (low == 0 || high == 255)) {
        int inner_low = 255;
        int inner_high = 0;
        for (int p = 0; p < 16; ++p) {
            if (s[p] != 0 && s[p] != 255) {
                inner_low = std::min<int>(inner_low, s[p]);
                inner_high = std::max<int>(inner_high, s[p]);
            }
        }
        if (inner_low > inner_high) inner_low = inner_high = 0;  // only 0 and 255
        found.consider(inner_low, inner_high);
    }
    bc4_values_x35(found.best_e0, found.best_e1, found.values);
    uint8_t index[16];
    Lanes::indices(found.samples, found.values, index);
    uint64_t bits = 0;
    for (int p = 0; p < 16; ++p) bits |= static_cast<uint64_t>(index[p]) << (3 * p);
    out[0] = static_cast<uint8_t>(found.best_e0);
    out[1] = static_cast<uint8_t>(found.best_e1);
    for (int k = 0; k < 6; ++k) out[2 + k] = static_cast<uint8_t>(bits >> (8 * k));
}

// Block rows [first_row, end_row) of `image` as BC5 blocks (sample 0 in the
// first BC4 block, sample 1 in the second), left to right, to `out`. Pixels
// past the right or bottom edge repeat the edge's.
template <class Lanes>
void compress_block_rows(image_view image, int32_t first_row, int32_t end_row, uint8_t* out) {
    const int32_t blocks_wide = (image.width + 3) / 4;
    const size_t channels = static_cast<size_t>(image.channels);
    const size_t row_bytes = static_cast<size_t>(image.width) * channels;
    for (int32_t by = first_row; by < end_row; ++by) {
        const uint8_t* rows[4];
        for (int r = 0; r < 4; ++r) {
            const int32_t y = std::min(by * 4 + r, image.height - 1);
            rows[r] = image.pixels + static_cast<size_t>(y) * row_bytes;
        }
        for (int32_t bx = 0; bx < blocks_wide; ++bx) {
            size_t column[4];
            for (int c = 0; c < 4; ++c)
                column[c] = static_cast<size_t>(std::min(bx * 4 + c, image.width - 1)) * channels;
            uint8_t x[16];
            uint8_t y[16];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    const uint8_t* p = rows[r] + column[c];
                    x[r * 4 + c] = p[0];
                    y[r * 4 + c] = p[1];
                }
            }
            encode_bc4<Lanes>(x, out);
            encode_bc4<Lanes>(y, out + 8);
            out += 16;
        }
    }
}

}  // namespace bc4_kernels
