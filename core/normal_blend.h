#pragma once

// The tangent-frame blend of a detail normal map onto a base normal map, and
// the parts of it that a slider move can keep (the detail turned into the frames).

#include <cstdint>

#include "core/composite_follower.h"
#include "core/image_data.h"

namespace quillfen {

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

// Every byte's decode_normal_component, widened: what the blend loops look up.
struct decoded_bytes {
    double values[256];
};
decoded_bytes decoded_byte_table();

// Tangent frame of a decoded base normal: tangent from up x n, bitangent n x T.
tangent_frame frame_from_normal(normal_vector n);

// Depths: the maps (`base` and the detail beside it) have base.depth bits a
// sample, 8 or 16, decoded at 8 bits as above and at 16 as
// float((c * k16 - 0.5) * 2), k16 the single-precision nearest to 1/65535.
// A composite of 8 bits is written by the byte rule, trunc((u * 0.5 + 0.5) *
// 255) & 0xFF; one of 16 bits as the low 16 bits of trunc((u * 0.5 + 0.5) *
// 65535). A base alpha sample goes to the composite's depth as a * 257 (8 to
// 16) or (a * 255 + 32767) / 65535 (16 to 8).

// Lays `detail_pixels` (base.width x base.height pixels of `detail_channels`
// samples, 3 or 4, of base.depth bits) onto `base` (3 or 4 channels) at
// `level` in [0, 1], in place at base.depth: each
// detail normal is rotated into the base pixel's tangent frame, scaled by the
// level, added to the base normal and renormalised. Writes samples 0..2 of each
// base pixel; a base alpha sample is left as it is and a detail alpha is not read.
// Vectorised (SSE2, or AVX2 where the processor has it) and split over up to
// `workers` threads; the bytes are those of the blend written out one pixel at
// a time (the tests' reference), whatever the number of threads.
void blend_normals(image_data& base, const uint8_t* detail_pixels, float level,
                   int32_t detail_channels, int workers);

// The same blend of `base` and `detail_pixels` written to `composite`, which
// the caller allocated with base's sizes and channels at the output depth
// (composite.depth, 8 or 16); it may be `base` itself when the depths agree.
// Samples 0..2 are the blend's, a fourth is base's alpha at the output depth.
// Nothing is written when the records do not fit together.
void blend_normals_into(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                        float level, image_data& composite, int workers);

// The part of the blend that does not depend on the level, so that a new level
// costs one square root and one division per pixel: the detail normal of every
// pixel turned into its base pixel's frame, before scaling. Writes 3 doubles
// per pixel (x, y, z; 24 bytes a pixel, pixels in image order) to `rotated`,
// which holds base.width * base.height * 3 doubles. Channel counts and
// depths as for blend_normals; nothing is written when they are not 3 or 4.
// Up to `workers` threads.
void rotate_detail(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                   double* rotated, int workers);

// Finishes the blend from rotate_detail's output: writes samples 0..2 of every
// pixel of `composite` exactly as blend_normals_into would have written them
// at `level`, and a fourth sample from `base` at the composite's depth.
// `composite` is allocated by the caller with the sizes and channels of `base`
// at the output depth, 8 or 16 (nothing is written otherwise), and may be
// `base` itself when the depths agree. Up to `workers` threads; `follower`
// (core/composite_follower.h) is given every band as it is finished.
void blend_rotated(image_view base, const double* rotated, float level, image_data& composite,
                   int workers, const composite_follower& follower = {});

// rotate_detail and then blend_rotated at `level` in one pass over the images,
// for a newly loaded map: writes to `rotated` exactly the doubles rotate_detail
// writes and to `composite` exactly the bytes blend_rotated writes, without
// reading the rotation back. Channel counts and depths as for blend_normals
// and blend_rotated; `composite` is allocated by the caller with the sizes and
// channels of `base` at the output depth and may be `base` itself when the
// depths agree. Nothing is written when the channels, sizes or depths do not
// fit. Up to `workers` threads.
void rotate_and_blend(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                      float level, double* rotated, image_data& composite, int workers);

}  // namespace quillfen
