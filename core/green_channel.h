#pragma once

// Conversion between the two green-channel conventions of tangent-space normal maps.

#include "core/image_data.h"

namespace quillfen {

// Replaces every green sample g (sample 1 of each pixel) by 255 - g, in place
// (65535 - g in an image of 16-bit samples).
// This turns a map whose green points down (Y-) into one whose green points
// up (Y+) and back. Images of fewer than 3 channels have no green and are
// left untouched.
void invert_green(image_data& image);

}  // namespace quillfen
