#pragma once

// The BMP encoder's pixel loops in AVX2 (with its byte shuffles), chosen at
// run time: call only when avx2_in_use(). Each converts the longest prefix of
// a row it can without reading or writing outside the row's own bytes, and
// returns how many pixels it did; the caller does the rest.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// R, G, B pixels as B, G, R.
size_t bgr_from_rgb_avx2(const uint8_t* in, size_t pixels, uint8_t* out);

// Grey samples as B = G = R.
size_t bgr_from_grey_avx2(const uint8_t* in, size_t pixels, uint8_t* out);

}  // namespace quillfen
