#pragma once

// Work that follows a blend band by band, for a caller that shows part of the
// composite as soon as it is made: it runs on each band's thread right after
// the band's pixels are written, while they are still in that thread's cache.

#include <cstdint>
#include <functional>

#include "core/image_data.h"

namespace quillfen {

// Called with the composite and one band of its pixels, [begin, end) in
// row-major order from the top-left pixel; the bands of one blend cover the
// composite once. Runs on several threads at once: it may read only its own
// band's pixels (the others are being written meanwhile). Empty: nothing
// follows.
using composite_follower = std::function<void(image_view composite, int64_t begin, int64_t end)>;

}  // namespace quillfen
