#pragma once

// The composition of a detail map onto a base map: the composite with its
// preview, made in one go or from maps prepared once for many slider positions.

#include <cstddef>
#include <cstdint>

#include "core/blend_options.h"
#include "core/image_data.h"
#include "core/malloc_block.h"
#include "core/resampler.h"

namespace quillfen {

// Highest slider position; the level is position / SLIDER_MAX_POSITION.
inline constexpr int SLIDER_MAX_POSITION = 256;

// What a composition produces: it owns both images, moves and cannot be copied.
struct composition {
    image_data composite;  // background's size and channels, R, G, B(, A)
    image_data preview;    // the composite's fitted_preview_extent, red and blue exchanged
};

// Blend level of a slider position in 0..256: exactly position / 256.
float level_from_position(int position);

// Lays `foreground` onto `background` at the level of slider `position`.
// The background is resampled to its own size (which softens it slightly), the
// foreground resampled to the background's size when the sizes differ, then
// blended, on up to `workers` threads (the bytes do not depend on how many).
// Neither input changes. On failure (an empty or unusable input, or memory
// running out) both results are empty. `options` chooses the method, a mask,
// wrapped edges and a repeated detail (core/blend_options.h); the default
// ones give the tangent-frame blend described here. Positions above 256 give
// levels above 1 by the same formula.
composition compose(image_view background, image_view foreground, int position, int workers,
                    const blend_options& options = {});

// The same at any level: [0, 1] for the slider's range, above 1 for more.
composition compose_at_level(image_view background, image_view foreground, float level, int workers,
                             const blend_options& options = {});

// Frees both images of a composition now and empties it.
void release_composition(composition& result);

// What a composition can keep while the maps stay the same, so that a new
// slider position costs only the blend's last steps and the preview. It owns
// its blocks and refers to the foreground's pixels (see prepare_maps); it
// moves and cannot be copied.
struct prepared_maps {
    image_data softened_background;          // the background resampled to its own size
    image_data fitted_foreground;            // the foreground at the background's size; empty when
                                             // it already had that size
    const uint8_t* detail_pixels = nullptr;  // the fitted foreground's or the foreground's own
    int32_t detail_channels = 0;
    // The detail turned into each pixel's frame, 3 doubles (24 bytes) a
    // pixel; null when that memory could not be had (then every position
    // blends in full, with the same bytes). While a method other than the
    // tangent frame is chosen it holds the decoded normals instead
    // (decode_maps in core/blend_methods.h, room rounded up to 8 pixels).
    malloc_block<double> rotated_detail;
    size_t rotated_pixels = 0;     // pixels rotated_detail has room for
    bool rotation_done = false;    // false until the first composite fills it in
    bool decoded_done = false;     // it holds the decoded normals (never with rotation_done)
    resampling_plan preview_plan;  // composite to preview, with its working memory
    // The options the maps were prepared with; with a repeat,
    // fitted_foreground holds the detail's tiles laid over the background's size.
    blend_options options;
    image_data fitted_mask;                // the mask at the background's size; empty when it
                                           // already had that size or there is none
    const uint8_t* mask_pixels = nullptr;  // the fitted mask's or the mask's own; null for none
    int32_t mask_channels = 0;             // 1 with a mask: its first sample alone
};

// Prepares `kept` for composing `background` with `foreground`: softens the
// background, fits the foreground and, when `keep_rotation`, makes room for the
// detail turned into the frames (the first compose_prepared fills it in on its
// way to the composite). Blocks `kept` holds from earlier maps are written over when
// their sizes fit. `kept` refers to the foreground's pixels when the sizes
// agree: it is valid while both maps stay unchanged. The work, and the
// preview's plan, are for up to `workers` threads. `options` are those of
// compose: the edges, the repeat and the mask shape what is prepared (the
// rotation is kept for the tangent-frame method only, but made room for
// whatever the method, so that the method can change). `kept` refers to the
// mask's pixels as to the foreground's. Returns false, with `kept` empty, for
// an unusable input or options or when memory runs out.
bool prepare_maps(image_view background, image_view foreground, bool keep_rotation, int workers,
                  prepared_maps& kept, const blend_options& options = {});

// Replaces the mask of maps prepared from `background` by `options.mask`
// (resampled to the background's size as prepare_maps does it, with the
// prepared edges), keeping everything else prepared. Only the mask is taken
// from `options`. Returns false, with `kept` empty, for an unusable mask or
// when memory runs out.
bool prepare_mask(image_view background, const blend_options& options, int workers,
                  prepared_maps& kept);

// Composes prepared maps at `level` in [0, 1] into `result`, on up to
// `workers` threads. Blocks of `result` of the right sizes are written over in
// place; others are replaced by new ones. Gives exactly compose_at_level's
// bytes with the options the maps were prepared with. Returns false when a
// new block cannot be had; `result` is then as it was.
bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result);

// The same with `options`: its method may differ from the prepared one (what
// the maps gave is kept; the rotation serves the tangent-frame method), but
// its mask, edges and repeat must be those prepared (or the mask that of the
// last prepare_mask): otherwise returns false and `result` is as it was.
bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result,
                               const blend_options& options);

// Frees what prepare_maps made now and empties `kept`.
void release_prepared_maps(prepared_maps& kept);

}  // namespace quillfen
