#pragma once

// The blend methods of core/blend_options.h over whole images, with a
// strength mask, vectorised (SSE2, or AVX2 where the processor has it) and
// split over threads; the bytes are those of the methods written out one
// pixel at a time (the tests' reference), whatever the width or the number of
// threads.

#include <cstdint>

#include "core/blend_options.h"
#include "core/composite_follower.h"
#include "core/image_data.h"

namespace quillfen {

// A strength mask at the background's size: its pixels (width x height of
// `channels` samples, 1 to 4, the first one read, of `depth` bits: 8, whose m
// scales by m / 255, or 16, by m / 65535) or none (null). The mask's depth is
// its own, whatever the maps' and the composite's.
struct mask_pixels {
    const uint8_t* pixels = nullptr;
    int32_t channels = 0;
    int32_t depth = 8;
};

// Depths: the maps (`base` and the detail beside it) have base.depth bits a
// sample, 8 or 16, decoded as the tangent-frame blend decodes them
// (core/normal_blend.h); the composite has its own depth, 8 or 16, written
// by the byte rule or the 16-bit rule, and a base alpha goes to its depth as
// a * 257 or (a * 255 + 32767) / 65535. A composite of the base's depth may
// be the base itself.

// Lays `detail_pixels` (base.width x base.height pixels of `detail_channels`
// samples, 3 or 4, at base.depth) onto `base` (3 or 4 channels) by `method` at `level`, each
// pixel's strength the level times the mask's m / 255 when there is a mask.
// Writes samples 0..2 of every pixel of `composite`, allocated by the caller
// with the sizes and channels of `base` (and may be `base` itself), and
// copies a fourth sample from `base` at the composite's depth. Nothing is
// written when the channels, sizes or depths do not fit. Up to `workers` threads.
void blend_by_method(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                     mask_pixels mask, blend_method method, float level, image_data& composite,
                     int workers);

// The tangent-frame blend finished from rotate_detail's output
// (core/normal_blend.h) with a mask: blend_rotated's work with each pixel's
// strength the level times m / 255. Arguments as for blend_rotated; a null
// mask gives blend_rotated's bytes.
void blend_rotated_by_mask(image_view base, const double* rotated, mask_pixels mask, float level,
                           image_data& composite, int workers,
                           const composite_follower& follower = {});

// What a slider keeps for the methods other than the tangent frame: the
// decoded base and detail normals of every pixel, 6 floats (24 bytes) a
// pixel, laid out in blocks of 8 pixels (core/blend_methods_kernels.h). The
// floats `decoded` needs for `base`: the pixels rounded up to a whole block.
size_t decoded_maps_floats(image_view base);

// Writes the decoded normals of `base` and `detail_pixels` (channels as for
// blend_by_method) to `decoded`, which has decoded_maps_floats(base) floats.
// Up to `workers` threads.
void decode_maps(image_view base, const uint8_t* detail_pixels, int32_t detail_channels,
                 float* decoded, int workers);

// blend_by_method's bytes from decode_maps' output: reads `base` only for
// its fourth sample, and no detail. `follower` (core/composite_follower.h)
// is given every band as it is finished.
void blend_decoded(image_view base, const float* decoded, mask_pixels mask, blend_method method,
                   float level, image_data& composite, int workers,
                   const composite_follower& follower = {});

}  // namespace quillfen
