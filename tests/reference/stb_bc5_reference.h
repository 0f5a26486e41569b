#pragma once

// stb_dxt's BC5 blocks of a whole level, the encoder's reference, and the
// measures the encoder is judged by.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image_data.h"

namespace quillfen {

// Every block of `image` (2 to 4 channels; samples 0 and 1 are X and Y)
// compressed by stb_compress_bc5_block, in the order and with the edge
// padding of compress_bc5, to `out` (bc5_level_bytes of the sizes).
void compress_bc5_with_stb(image_view image, uint8_t* out);

// The squared error of one BC5 block against the 16 pixels it was made from:
// the sum over both channels and every pixel of (35 * decoded - 35 * sample)^2,
// the decoded values exact (io/decode/bc4_block.h).
uint64_t bc5_block_error(const uint8_t block[16], const uint8_t x[16], const uint8_t y[16]);

// The 16 X and 16 Y samples of block (bx, by) of `image`, edge pixels repeated.
void block_samples(image_view image, int32_t bx, int32_t by, uint8_t x[16], uint8_t y[16]);

// The angle, in degrees, between each pixel's normal in `image` (decoded as
// the blend decodes its samples, of 8 or 16 bits, normalised) and the normal its blocks decode to, X
// and Y in [-1, 1] from the exact decoded values and Z rebuilt as engines do,
// z = sqrt(max(0, 1 - x^2 - y^2)).
std::vector<double> bc5_angular_errors(image_view image, const uint8_t* blocks);

struct error_summary {
    double mean = 0;
    double p999 = 0;  // the 99.9th percentile
};

error_summary summarise_errors(std::vector<double> errors);

}  // namespace quillfen
