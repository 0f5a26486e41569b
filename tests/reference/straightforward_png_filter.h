#pragma once

// The choice and filtering of one PNG row written out a byte and a filter at a
// time, as stb's writer does it: the reference of the vector filters in
// io/encode/png/png_filters.h. Linked by the tests and the benchmarks only.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// What filter_png_row writes, a byte and a filter at a time, as stb's writer
// does it: `above` is null for the first row, which then tries none, sub,
// none, average from the left and Paeth from the left in place of the five.
void filter_png_row_straightforward(const uint8_t* row, const uint8_t* above, size_t row_bytes,
                                    int channels, uint8_t* out);

}  // namespace quillfen
