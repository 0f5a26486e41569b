#pragma once

// One pixel of the blend written out from its definition, for the kernel tests.

#include <cstdint>

namespace quillfen {

// The blend of one pixel written out step by step from the public frame and
// decoder, for the tests to compare the image loops with: the three values
// (v.i * s * 0.5 + 0.5) * 255 just before truncation.
void reference_scaled_components(const uint8_t* base, const uint8_t* detail, float level,
                                 double* scaled);

}  // namespace quillfen
