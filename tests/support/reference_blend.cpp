/*
 * Works out one pixel in double arithmetic: both inputs are decoded, the detail is turned by the
 * frame of the base normal, and the normalised result is left untruncated for comparison.
 */
#include "tests/support/reference_blend.h"

#include <cmath>

#include "core/normal_blend.h"

namespace quillfen {

void reference_scaled_components(const uint8_t* base, const uint8_t* detail, float level,
                                 double* scaled) {
    const normal_vector n{decode_normal_component(base[0]), decode_normal_component(base[1]),
                          decode_normal_component(base[2])};
    const double d[3] = {decode_normal_component(detail[0]), decode_normal_component(detail[1]),
                         decode_normal_component(detail[2])};
    const tangent_frame f = frame_from_normal(n);
    double v[3];
    for (int i = 0; i < 3; ++i) {
        const double r = (double(f.rows[1][i]) * d[1] + double(f.rows[2][i]) * d[2]) +
                         double(f.rows[0][i]) * d[0];
        v[i] = r * double(level) + double(f.rows[2][i]);
    }
    // The added 0x1p-23 keeps the root above zero: if v were all zeros, s stays finite and the
    // outputs are 127.5.
    const double s = 1.0 / std::sqrt((v[2] * v[2] + v[1] * v[1]) + v[0] * v[0] + 0x1p-23);
    for (int i = 0; i < 3; ++i) scaled[i] = (v[i] * s * 0.5 + 0.5) * 255.0;
}

}  // namespace quillfen
