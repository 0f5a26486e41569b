#pragma once

// The row filters of a PNG file and the choice among them, as stb_image_write
// makes it: of the five filters (none, sub, up, average, Paeth) each row takes
// the one whose filtered bytes, read as signed, have the smallest sum of
// absolute values, the lower number on a tie.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// Filters one row of `row_bytes` bytes with `channels` bytes per pixel: writes
// the chosen filter's number to out[0] and the filtered row to out[1..row_bytes].
// `above` is the row above; for the first row it is a row of zeros, which
// gives exactly what stb writes for it (there up is none, and average and
// Paeth look only to the left). Uses AVX2 when `use_avx2` (the caller checks
// avx2_in_use()), else SSE2.
void filter_png_row(const uint8_t* row, const uint8_t* above, size_t row_bytes, int channels,
                    bool use_avx2, uint8_t* out);

}  // namespace quillfen
