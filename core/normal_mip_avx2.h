#pragma once

// The mip level's inner loop for processors with AVX2, built apart from the
// rest (which targets the x86-64 baseline) and chosen at run time: the same
// double-precision sums, products, square root and division in the same order
// as next_mip_level's pixel-by-pixel loop, four pixels to a register, so the
// same bytes. Call only when avx2_in_use().

#include <cstddef>
#include <cstdint>

namespace quillfen {

// Output pixels [0, n) of one row, n a multiple of 4, from the two rows at
// `top` and `top + second_row` (pixel x from source pixels 2x and
// 2x + 1, `second_column` bytes apart): 3 bytes each to `out`. `table` holds
// every byte's decoded component; `channels` is 3 or 4.
void next_mip_row_avx2(const uint8_t* top, size_t second_row, size_t second_column, size_t channels,
                       int32_t n, const double* table, uint8_t* out);

}  // namespace quillfen
