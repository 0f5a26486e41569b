#pragma once

// Normal maps shown lit: a grey Lambert shading of each pixel's normal under
// one directional light, with a little ambient light, and the light a pointer
// sets by its place around a panel's centre.

#include <cmath>
#include <cstdint>

#include "core/image_data.h"

namespace quillfen {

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
// them to x, y, z (y negated for a map whose green points down), then
// round(255 x (ambient + (1 - ambient) x max(0, d / l))) with
// d = (x lx + y ly) + z lz and l = sqrt((x x + y y) + z z), all in single
// precision in that order. A zero normal counts as pointing straight out.
uint8_t lit_grey(uint8_t red, uint8_t green, uint8_t blue, bool green_down, light_direction light);

// lit_grey for one light and green convention, made ready for many pixels:
// each sample's products are looked up, which gives exactly lit_grey's bytes.
struct lit_shading {
    float along_x[256];  // decoded red times the light's x
    float along_y[256];  // decoded (and for green down, negated) green times the light's y
    float along_z[256];  // decoded blue times the light's z
    float square[256];   // each decoded value squared
    float straight_out;  // the facing of a zero normal: the light's z
};

lit_shading make_lit_shading(bool green_down, light_direction light);

// lit_grey of one pixel through prepared tables.
inline uint8_t shade_pixel(const lit_shading& shading, uint8_t red, uint8_t green, uint8_t blue);

// shade_pixel of four pixels at once (their samples in `order`), in SSE2
// lanes where there are any, with exactly its bytes.
void shade_four_pixels(const lit_shading& shading, const uint8_t* const pixels[4], uint8_t greys[4],
                       sample_order order = sample_order::rgb);

// Shades every pixel of `source` (3 or 4 channels in `order`) into `grey`,
// which must have the source's width and height and 4 channels: each pixel
// becomes its lit_grey three times and 255. Split over up to `workers`
// threads. Returns false, writing nothing, when the sizes or channels do not fit.
bool shade_lit(image_view source, sample_order order, bool green_down, light_direction light,
               int workers, image_data& grey);

// shade_lit's work on rows [first_row, end_row) only, through prepared
// tables, on the calling thread; the sizes and channels are the caller's to
// check, as shade_lit checks them.
void shade_lit_rows(image_view source, sample_order order, const lit_shading& shading,
                    image_data& grey, int64_t first_row, int64_t end_row);

// The facing term to a byte, shared by both forms of the shading.
inline uint8_t grey_of_facing(float facing) {
    const float lit = LIT_AMBIENT + (1.0f - LIT_AMBIENT) * (facing > 0.0f ? facing : 0.0f);
    const float scaled = lit * 255.0f + 0.5f;
    return static_cast<uint8_t>(scaled < 255.0f ? scaled : 255.0f);
}

inline uint8_t shade_pixel(const lit_shading& shading, uint8_t red, uint8_t green, uint8_t blue) {
    const float along = (shading.along_x[red] + shading.along_y[green]) + shading.along_z[blue];
    const float squared = (shading.square[red] + shading.square[green]) + shading.square[blue];
    const float length = std::sqrt(squared);
    return grey_of_facing(length == 0.0f ? shading.straight_out : along / length);
}

}  // namespace quillfen
