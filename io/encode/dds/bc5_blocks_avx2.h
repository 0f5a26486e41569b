#pragma once

// The BC5 block loop in AVX2, chosen at run time: call only when the
// processor has AVX2. Runs of sixteen whole blocks are searched side by side,
// one block a 16-bit lane; the blocks left over one at a time. The same bytes
// as compress_bc5_rows on any path.

#include <cstdint>

#include "core/image_data.h"

namespace quillfen {

void compress_bc5_rows_avx2(image_view image, int32_t first_row, int32_t end_row, uint8_t* out);

}  // namespace quillfen
