#pragma once

// A BC4 block, one channel of 4 x 4 pixels in 8 bytes: two 8-bit endpoints and
// sixteen 3-bit indices into the eight values they make. Endpoint 0 above
// endpoint 1 gives eight values between them; otherwise six between them and
// the values 0 and 255.

#include <cstdint>

namespace quillfen {

// The eight values of endpoints e0 and e1, each 35 times its 8-bit value, so
// that the values of both kinds of block are exact integers: for e0 > e1,
// index 0 is e0, 1 is e1 and 2 to 7 are (e0 * (8 - i) + e1 * (i - 1)) / 7; for
// e0 <= e1, indices 2 to 5 are (e0 * (6 - i) + e1 * (i - 1)) / 5, 6 is 0 and 7
// is 255.
inline void bc4_values_x35(int e0, int e1, int32_t values[8]) {
    values[0] = 35 * e0;
    values[1] = 35 * e1;
    if (e0 > e1) {
        for (int i = 2; i < 8; ++i) values[i] = 5 * (e0 * (8 - i) + e1 * (i - 1));
    } else {
        for (int i = 2; i < 6; ++i) values[i] = 7 * (e0 * (6 - i) + e1 * (i - 1));
        values[6] = 0;
        values[7] = 35 * 255;
    }
}

// The sixteen samples a BC4 block decodes to, each 35 times its value, pixels
// row by row.
inline void decode_bc4_block_x35(const uint8_t block[8], int32_t samples[16]) {
    int32_t values[8];
    bc4_values_x35(block[0], block[1], values);
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k) bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
    for (int p = 0; p < 16; ++p) samples[p] = values[(bits >> (3 * p)) & 7];
}

// The same rounded to the nearest byte (no value lies halfway).
inline void decode_bc4_block(const uint8_t block[8], uint8_t samples[16]) {
    int32_t x35[16];
    decode_bc4_block_x35(block, x35);
    for (int p = 0; p < 16; ++p) samples[p] = static_cast<uint8_t>((x35[p] + 17) / 35);
}

}  // namespace quillfen
