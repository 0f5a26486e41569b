#pragma once

#include <cstdint>

#include "core/image_data.h"

struct normal_vector {
    float x = 0;
    float y = 0;
    float z = 0;
};

// Orthonormal-ish basis built around a base normal: rows tangent, bitangent,
// normal (as given, not renormalised) and a zero translation row.
struct tangent_frame {
    float rows[4][3] = {};
};

// Decodes an 8-bit normal component to [-1, 1] the way the blend reads it:
// float((byte * k - 0.5) * 2) in double precision, k = 1/255 in single precision.
float decode_normal_component(uint8_t byte);

// Tangent frame of a decoded base normal: tangent from up x n, bitangent n x T.
tangent_frame frame_from_normal(normal_vector n);

// Lays `detail_pixels` (base.width x base.height pixels of `detail_channels`
// samples, 3 or 4) onto `base` (3 or 4 channels) at `level` in [0, 1]: each
// detail normal is rotated into the base pixel's tangent frame, scaled by the
// level, added to the base normal and renormalised. Writes samples 0..2 of each
// base pixel; a base alpha sample is left as it is and a detail alpha is not read.
void blend_normals(image_data& base, const uint8_t* detail_pixels, float level,
                   int32_t detail_channels);
