#pragma once

// The stb resizer itself behind the image record: the reference the resampler
// is checked against, and the baseline of the benchmarks. Linked by the tests
// and the benchmarks only.

#include <cstdint>

#include "core/image_data.h"

namespace quillfen {

// `source` resampled to width x height by stbir_resize_uint8 (packed rows,
// default filters, linear), on one thread. The caller owns the result; empty
// when the source is empty, a size is not positive, the result would pass
// 2 GiB of samples or memory runs out.
// With `wrap`, the resizer's STBIR_EDGE_WRAP on both axes instead of its
// clamped edges (stbir_resize_uint8_generic, otherwise the same settings).
image_data resample_with_stb(const image_data& source, int32_t width, int32_t height,
                             bool wrap = false);

}  // namespace quillfen
