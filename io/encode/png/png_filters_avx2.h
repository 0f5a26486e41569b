#pragma once

// The PNG row filters for processors with AVX2, built apart from the rest
// (which targets the x86-64 baseline) and chosen at run time: the same choice
// and bytes as filter_png_row, thirty-two bytes to a register.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// As filter_png_row (io/encode/png/png_filters.h).
void filter_png_row_avx2(const uint8_t* row, const uint8_t* above, size_t row_bytes, int channels,
                         uint8_t* out);

}  // namespace quillfen
