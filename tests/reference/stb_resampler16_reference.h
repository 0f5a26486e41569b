#pragma once

// The stb resizer's uint16 path behind the 16-bit image record: the reference
// the 16-bit resampler is checked against, and the baseline of its
// benchmark. Linked by the tests and the benchmarks only.

#include <cstdint>

#include "core/image16.h"

namespace quillfen {

// `source` resampled to width x height by stbir_resize_uint16_generic with no
// alpha channel, no flags, edges clamped, the default filters and linear
// samples, on one thread. Empty when the source is empty, a size is not
// positive, the result would pass 2 GiB or memory runs out. With `wrap`, the
// resizer's STBIR_EDGE_WRAP on both axes instead of its clamped edges.
image16_data resample16_with_stb(image16_view source, int32_t width, int32_t height,
                                 bool wrap = false);

}  // namespace quillfen
