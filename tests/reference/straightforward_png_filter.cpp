/*
 * Filters one PNG row by trying all five filter types and keeping the one whose bytes, read as
 * signed, have the smallest sum of absolute values. Each attempt overwrites the same output line,
 * so the winner is encoded once more at the end.
 */
#include "tests/reference/straightforward_png_filter.h"

#include <cstdlib>
#include <cstring>

namespace quillfen {

namespace {

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 15 the estimate is 15, so c is returned.
uint8_t paeth_predictor(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    if (pb <= pc) return static_cast<uint8_t>(b);
    return static_cast<uint8_t>(c);
}

// One candidate filtering of a row, as stb's writer computes it: types 5 and
// 6 are the first row's average and Paeth, which see no row above.
void encode_line(const uint8_t* z, const uint8_t* above, size_t row_bytes, size_t n, int type,
                 uint8_t* line) {
    if (type == 0) {
        std::memcpy(line, z, row_bytes);
        return;
    }
    // The first pixel has no left neighbour, which counts as 0. Paeth then reduces to the byte
    // above.
    for (size_t i = 0; i < n && i < row_bytes; ++i) {
        switch (type) {
            case 1:
            case 5:
            case 6:
                line[i] = z[i];
                break;
            case 2:
                line[i] = static_cast<uint8_t>(z[i] - above[i]);
                break;
            case 3:
                line[i] = static_cast<uint8_t>(z[i] - (above[i] >> 1));
                break;
            case 4:
                line[i] = static_cast<uint8_t>(z[i] - paeth_predictor(0, above[i], 0));
                break;
        }
    }
    for (size_t i = n; i < row_bytes; ++i) {
        switch (type) {
            case 1:
                line[i] = static_cast<uint8_t>(z[i] - z[i - n]);
                break;
            case 2:
                line[i] = static_cast<uint8_t>(z[i] - above[i]);
                break;
            case 3:
                // The sum is taken as int, so it does not wrap at 8 bits: 200 and 100 average to
                // 150.
                line[i] = static_cast<uint8_t>(z[i] - ((z[i - n] + above[i]) >> 1));
                break;
            case 4:
                line[i] =
                    static_cast<uint8_t>(z[i] - paeth_predictor(z[i - n], above[i], above[i - n]));
                break;
            case 5:
                line[i] = static_cast<uint8_t>(z[i] - (z[i - n] >> 1));
                break;
            case 6:
                line[i] = static_cast<uint8_t>(z[i] - paeth_predictor(z[i - n], 0, 0));
                break;
        }
    }
}

}  // namespace

// `out` needs row_bytes + 1 bytes, the filter number coming first. A null `above` marks the first
// row.
void filter_png_row_straightforward(const uint8_t* row, const uint8_t* above, size_t row_bytes,
                                    int channels, uint8_t* out) {
    static constexpr int mapping[5] = {0, 1, 2, 3, 4};
    // Up turns into no filter here, and Paeth without a row above equals Sub, so types 2 and 4 can
    // only tie with 0 and 1.
    static constexpr int first_row_mapping[5] = {0, 1, 0, 5, 6};
    const int* types = above != nullptr ? mapping : first_row_mapping;
    const size_t n = static_cast<size_t>(channels);
    uint8_t* line = out + 1;
    int best_filter = 0;
    uint64_t best_sum = UINT64_MAX;
    for (int filter = 0; filter < 5; ++filter) {
        encode_line(row, above, row_bytes, n, types[filter], line);
        uint64_t sum = 0;
        // Read as signed, 255 counts as 1 and 128 as 128.
        for (size_t i = 0; i < row_bytes; ++i) sum += std::abs(static_cast<int8_t>(line[i]));
        // The strict comparison leaves a tie with the lower filter number.
        if (sum < best_sum) {
            best_sum = sum;
            best_filter = filter;
        }
    }
    encode_line(row, above, row_bytes, n, types[best_filter], line);
    out[0] = static_cast<uint8_t>(best_filter);
}

}  // namespace quillfen
