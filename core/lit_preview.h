#pragma once

// Normal maps shown lit: a grey Lambert shading of each pixel's normal under
// one directional light, with a little ambient light, and the light a pointer
// sets by its place around a panel's centre.

#include <cstdint>

#include "core/image_data.h"

// A unit vector towards the light: x to the right, y up the image, z out of it.
struct light_direction {
    float x = 0;
    float y = 0;
    float z = 1;
};

// Light that reaches every pixel whatever its normal.
inline constexpr float LIT_AMBIENT = 0.15f;

// The light shown until the user moves it: from the upper left, half way up.
light_direction default_light();

// The light for a pointer at (dx, dy) from a panel's centre, measured in
// half-edges of the panel, y down as on the screen: its direction follows the
// pointer around the centre, its height falls from overhead at the centre to
// the horizon at a half-edge and beyond.
light_direction light_from_pointer(float dx, float dy);

// Order of the colour samples of the pixels shaded.
enum class sample_order {
    rgb,  // red first, as decoded files and composites hold them
    bgr,  // blue first, as previews hold them for the display
};

// The grey of one pixel: its red, green and blue decoded as the blend decodes
// them (green negated for a map whose green points down), renormalised, and
// lit: round(255 x (ambient + (1 - ambient) x max(0, n . light))), all in
// single precision in that order. A zero normal counts as pointing straight out.
uint8_t lit_grey(uint8_t red, uint8_t green, uint8_t blue, bool green_down, light_direction light);

// Shades every pixel of `source` (3 or 4 channels in `order`) into `grey`,
// which must have the source's width and height and 4 channels: each pixel
// becomes its lit_grey three times and 255. Split over worker_count() threads.
// Returns false, writing nothing, when the sizes or channels do not fit.
bool shade_lit(image_view source, sample_order order, bool green_down, light_direction light,
               image_data& grey);
