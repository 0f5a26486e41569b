#pragma once

// The choices a blend is made with beside its level: the method, a strength
// mask, tileable edges and a repeated detail. The defaults give the
// tangent-frame blend of a stretched detail at one strength, with clamped
// edges.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/image_data.h"

namespace quillfen {

// How the detail normal d is laid onto the base normal n. Every method gives
// a vector v that is renormalised and written as the tangent-frame blend's
// result is (the epsilon under the square root, truncation to bytes). Lp is
// the strength at the pixel (the level, times the mask's m / 255 with a mask)
// and dL = (d.x * Lp, d.y * Lp, 1 + (d.z - 1) * Lp) the detail moved from
// flat toward itself; all in double precision, in the order written.
enum class blend_method {
    // d turned into the base normal's tangent frame: v = r * Lp + n.
    tangent_frame,
    // Reoriented normal mapping: t = (n.x, n.y, n.z + 1), u = (-dL.x, -dL.y,
    // dL.z), k = ((t.x*u.x + t.y*u.y) + t.z*u.z) / max(t.z, eps), v = t*k - u.
    reoriented,
    // v = (n.x + dL.x, n.y + dL.y, n.z * dL.z).
    whiteout,
    // v = (n.x + dL.x, n.y + dL.y, n.z).
    udn,
    // v = (n.x*dL.z + dL.x*n.z, n.y*dL.z + dL.y*n.z, n.z*dL.z).
    partial_derivative,
};

inline constexpr blend_method all_blend_methods[] = {
    blend_method::tangent_frame, blend_method::reoriented, blend_method::whiteout,
    blend_method::udn, blend_method::partial_derivative};

// The method's name as the compose tool takes it: "tangent-frame",
// "reoriented", "whiteout", "udn", "partial-derivative".
std::string_view blend_method_name(blend_method method);

// The method of that name, or nothing for another text.
std::optional<blend_method> blend_method_named(std::string_view name);

// Most tiles a repeated detail may be laid across the background.
inline constexpr int32_t DETAIL_REPEAT_MAX = 64;

// The choices of one blend. A plain record: copy it freely; the mask's pixels
// are borrowed and must stay valid and unchanged while it is used.
struct blend_options {
    blend_method method = blend_method::tangent_frame;
    // The strength per pixel: empty for the level everywhere; else an image
    // of 1 to 4 channels whose first sample m scales the level by m / 255
    // (m / 65535 for a 16-bit mask, whatever the maps' depth). A
    // mask of another size than the background is resampled to it first (as
    // the foreground is). A mask all 255 changes no byte.
    image_view mask;
    // Every resampling of the maps (the background's softening, the
    // foreground, the mask) wraps around the edges instead of clamping them, so
    // that tileable maps give a tileable composite.
    bool tile = false;
    // 0: the foreground is brought to the background's size. 1 to
    // DETAIL_REPEAT_MAX: it is laid as tiles that keep its proportions, this
    // many across (see detail_tile_extent); the detail at pixel (x, y) is the
    // tile's pixel (x mod w', y mod h').
    int32_t detail_repeat = 0;
};

// The size w' x h' of one tile of a foreground of `foreground_width` x
// `foreground_height` repeated `repeat` times across a background
// `background_width` wide: w' = max(1, (W + N / 2) / N), h' = max(1, (w' * Hf
// + Wf / 2) / Wf) in integers. Both 0 when a size or the repeat is not positive.
preview_extent detail_tile_extent(int32_t background_width, int32_t foreground_width,
                                  int32_t foreground_height, int32_t repeat);

// True when the options can be used: a known method, a repeat of 0 to
// DETAIL_REPEAT_MAX, and a mask that is empty or an 8- or 16-bit image of 1 to 4
// channels.
bool blend_options_usable(const blend_options& options);

}  // namespace quillfen
