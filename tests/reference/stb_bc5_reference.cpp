/*
 * Compresses an image to BC5 blocks through stb_dxt and measures how far such blocks lie from
 * their source. Blocks run left to right, then top to bottom, 16 bytes each, the first 8 for x and
 * the last 8 for y; the compressor writes in that order and the angular measure indexes by it.
 * Decoded values stay at 35 times the 8-bit scale, which lets the block error be summed in
 * integers.
 */
#include "tests/reference/stb_bc5_reference.h"

#include <stb_dxt.h>

#include <algorithm>
#include <cmath>

#include "core/normal_blend.h"
#include "io/decode/bc4_block.h"
#include "tests/reference/straightforward_blend16.h"

namespace quillfen {

void block_samples(image_view image, int32_t bx, int32_t by, uint8_t x[16], uint8_t y[16]) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Past the right or bottom edge the last column or row repeats: at width 5, block 1
            // spans columns 4 to 7 and all four read column 4.
            const int32_t px = std::min(bx * 4 + c, image.width - 1);
            const int32_t py = std::min(by * 4 + r, image.height - 1);
            const uint8_t* p =
                image.pixels + (static_cast<size_t>(py) * image.width + px) * image.channels;
            x[r * 4 + c] = p[0];
            y[r * 4 + c] = p[1];
        }
    }
}

void compress_bc5_with_stb(image_view image, uint8_t* out) {
    const int32_t wide = (image.width + 3) / 4;
    const int32_t high = (image.height + 3) / 4;
    for (int32_t by = 0; by < high; ++by) {
        for (int32_t bx = 0; bx < wide; ++bx) {
            uint8_t x[16];
            uint8_t y[16];
            block_samples(image, bx, by, x, y);
            uint8_t pairs[32];
            for (int p = 0; p < 16; ++p) {
                pairs[2 * p] = x[p];
                pairs[2 * p + 1] = y[p];
            }
            stb_compress_bc5_block(out, pairs);
            out += 16;
        }
    }
}

uint64_t bc5_block_error(const uint8_t block[16], const uint8_t x[16], const uint8_t y[16]) {
    int32_t dx[16];
    int32_t dy[16];
    decode_bc4_block_x35(block, dx);
    decode_bc4_block_x35(block + 8, dy);
    // 64 bits, since a channel can be off by 35 * 255 = 8925, and 32 such squares come to about
    // 2.55 billion, past a signed 32-bit integer.
    uint64_t sum = 0;
    for (int p = 0; p < 16; ++p) {
        const int64_t ex = dx[p] - 35 * x[p];
        const int64_t ey = dy[p] - 35 * y[p];
        sum += static_cast<uint64_t>(ex * ex + ey * ey);
    }
    return sum;
}

std::vector<double> bc5_angular_errors(image_view image, const uint8_t* blocks) {
    std::vector<double> errors;
    errors.reserve(static_cast<size_t>(image.width) * image.height);
    const int32_t wide = (image.width + 3) / 4;
    const double degrees = 180.0 / std::acos(-1.0);
    for (int32_t py = 0; py < image.height; ++py) {
        for (int32_t px = 0; px < image.width; ++px) {
            const uint8_t* block = blocks + (static_cast<size_t>(py / 4) * wide + px / 4) * 16;
            int32_t dx[16];
            int32_t dy[16];
            decode_bc4_block_x35(block, dx);
            decode_bc4_block_x35(block + 8, dy);
            const int k = (py % 4) * 4 + px % 4;
            const double x = dx[k] / (35.0 * 255.0) * 2.0 - 1.0;
            const double y = dy[k] / (35.0 * 255.0) * 2.0 - 1.0;
            // BC5 holds no z, so it is rebuilt for unit length. Where x and y alone are longer, as
            // x = y = 1 giving 1 - 2 = -1, the clamp makes z 0 and the division by d below evens
            // out the length.
            const double z = std::sqrt(std::max(0.0, 1.0 - x * x - y * y));
            const size_t at = (static_cast<size_t>(py) * image.width + px) * image.channels;
            auto decoded = [&](int channel) -> double {
                return image.depth == 16 ? decode_normal_component16(samples16(image)[at + channel])
                                         : decode_normal_component(image.pixels[at + channel]);
            };
            const double nx = decoded(0);
            const double ny = decoded(1);
            const double nz = decoded(2);
            const double n = std::sqrt(nx * nx + ny * ny + nz * nz);
            const double d = std::sqrt(x * x + y * y + z * z);
            // A source normal of zero length has no direction and counts as no error.
            double cosine = n > 0 && d > 0 ? (nx * x + ny * y + nz * z) / (n * d) : 1.0;
            // Rounding can carry the cosine just past 1, where acos gives NaN.
            cosine = std::clamp(cosine, -1.0, 1.0);
            errors.push_back(std::acos(cosine) * degrees);
        }
    }
    return errors;
}

error_summary summarise_errors(std::vector<double> errors) {
    error_summary summary;
    if (errors.empty()) return summary;
    double sum = 0;
    for (double e : errors) sum += e;
    summary.mean = sum / static_cast<double>(errors.size());
    // The 99.9th percentile by rank: 2500 errors give ceil(2497.5) - 1 = 2497. nth_element puts
    // that value in place without a full sort, reordering only this function's own copy.
    const size_t at =
        std::min(errors.size() - 1, static_cast<size_t>(std::ceil(0.999 * errors.size())) - 1);
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(at),
                     errors.end());
    summary.p999 = errors[at];
    return summary;
}

}  // namespace quillfen
