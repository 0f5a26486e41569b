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

// What follows the making of a composite: its pixels band by band as the
// blend writes them, then its preview's pixels band by band once they are
// final (8 bits, red and blue exchanged, as the preview is held). Either may
// be empty.
struct composite_followers {
    composite_follower composite;
    composite_follower preview;
};

}  // namespace quillfen
