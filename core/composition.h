#pragma once

// The composition of a detail map onto a base map: the composite with its
// preview, made in one go or from maps prepared once for many slider positions.
//
// Depths: the maps may have 8- or 16-bit samples (image_view::depth). The
// background's depth is the working depth W: the foreground is brought to it
// first (16 to 8 bits by each sample's high byte, 8 to 16 by x 257), the
// resampling runs at W (the 16-bit resampler at 16) and the blend decodes at
// W. The composite is written directly at the output depth D, a parameter of
// every function below: 8 or 16, or default_output_depth for W itself (16 for
// a 16-bit background, else 8). A 4-channel background's alpha goes from W to
// D as a * 257 or (a * 255 + 32767) / 65535. The preview is always 8 bits a
// sample: of a 16-bit composite, its 16-bit resample with each sample narrowed
// by the same rounding.
// The blend choices beyond the plain tangent-frame blend of a stretched detail
// (core/blend_options.h) follow the same rules at every depth: the methods
// decode at W and write at D, every resampling of the maps (and the mask's,
// at the mask's own depth) wraps with tileable maps, and a repeated detail is
// laid at W.

#include <cstddef>
#include <cstdint>

#include "core/blend_options.h"
#include "core/composite_follower.h"
#include "core/image_data.h"
#include "core/malloc_block.h"
#include "core/resampler.h"
#include "core/resampler16.h"

namespace quillfen {

// Highest slider position; the level is position / SLIDER_MAX_POSITION.
inline constexpr int SLIDER_MAX_POSITION = 256;

// An output depth that stands for the working depth: 16 when the background
// has 16-bit samples, else 8.
inline constexpr int default_output_depth = 0;

// The output depth `requested` (8, 16 or default_output_depth) stands for with
// a background of `working_depth` bits; 0 when it is none of those.
int resolved_output_depth(int requested, int working_depth);

// What a composition produces: it owns both images, moves and cannot be copied.
struct composition {
    image_data composite;  // background's size and channels, R, G, B(, A), at the output depth
    image_data preview;    // the composite's fitted_preview_extent, red and blue exchanged, 8 bits
};

// Blend level of a slider position in 0..256: exactly position / 256.
float level_from_position(int position);

// Lays `foreground` onto `background` at the level of slider `position`.
// The background is resampled to its own size (which softens it slightly), the
// foreground resampled to the background's size when the sizes differ, then
// blended, on up to `workers` threads (the bytes do not depend on how many).
// Neither input changes. `options` chooses the method, a mask, wrapped edges
// and a repeated detail (core/blend_options.h); the default ones give the
// tangent-frame blend described here. Positions above 256 give levels above 1
// by the same formula. The composite has `output_depth` bits a sample (see the
// top of this header). On failure (an empty or unusable input or options, a
// depth other than 8 or 16, or memory running out) both results are empty.
composition compose(image_view background, image_view foreground, int position, int workers,
                    const blend_options& options = {}, int output_depth = default_output_depth);

// The same at any level: [0, 1] for the slider's range, above 1 for more.
composition compose_at_level(image_view background, image_view foreground, float level, int workers,
                             const blend_options& options = {},
                             int output_depth = default_output_depth);

// Frees both images of a composition now and empties it.
void release_composition(composition& result);

// What a composition can keep while the maps stay the same, so that a new
// slider position costs only the blend's last steps and the preview. It owns
// its blocks and refers to the foreground's pixels (see prepare_maps); it
// moves and cannot be copied.
struct prepared_maps {
    image_data softened_background;   // the background resampled to its own size (at W)
    image_data converted_foreground;  // the foreground at W; empty when it had that depth
    image_data fitted_foreground;     // the foreground at W at the background's size; empty when
                                      // it already had that size
    const uint8_t* detail_pixels = nullptr;  // the fitted foreground's, the converted one's or the
                                             // foreground's own (samples at W)
    int32_t detail_channels = 0;
    // The detail turned into each pixel's frame, 3 doubles (24 bytes) a
    // pixel; null when that memory could not be had (then every position
    // blends in full, with the same bytes). While a method other than the
    // tangent frame is chosen it holds the decoded normals instead
    // (decode_maps in core/blend_methods.h, room rounded up to 8 pixels).
    malloc_block<double> rotated_detail;
    size_t rotated_pixels = 0;         // pixels rotated_detail has room for
    bool rotation_done = false;        // false until the first composite fills it in
    bool decoded_done = false;         // it holds the decoded normals (never with rotation_done)
    resampling_plan preview_plan;      // an 8-bit composite to its preview, with its working memory
    image_data preview16;              // a 16-bit composite's preview before it is narrowed
    resampling16_plan preview16_plan;  // a 16-bit composite to preview16, made on first use
    // The options the maps were prepared with; with a repeat,
    // fitted_foreground holds the detail's tiles laid over the background's size.
    blend_options options;
    image_data fitted_mask;                // the mask at the background's size; empty when it
                                           // already had that size or there is none
    const uint8_t* mask_pixels = nullptr;  // the fitted mask's or the mask's own; null for none
    int32_t mask_channels = 0;             // 1 with a mask: its first sample alone
    int32_t mask_depth = 8;                // the mask's own depth, 8 or 16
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
// an unusable input or options or when memory runs out. The maps' depths may
// differ (the foreground is brought to the background's).
bool prepare_maps(image_view background, image_view foreground, bool keep_rotation, int workers,
                  prepared_maps& kept, const blend_options& options = {});

// Replaces the mask of maps prepared from `background` by `options.mask`
// (resampled to the background's size as prepare_maps does it, with the
// prepared edges), keeping everything else prepared. Only the mask is taken
// from `options`. Returns false, with `kept` empty, for an unusable mask or
// when memory runs out.
bool prepare_mask(image_view background, const blend_options& options, int workers,
                  prepared_maps& kept);

// Composes prepared maps at `level` into `result`, its composite at
// `output_depth` (the kept rotation serves every output depth), on up to
// `workers` threads. Blocks of `result` of the right sizes and depth are
// written over in place; others are replaced by new ones. Gives exactly
// compose_at_level's bytes with the options the maps were prepared with.
// Returns false for a depth other than 8 or 16 and when a new block cannot be
// had; `result` is then as it was. (At output depth 16 the preview's plan is
// made by the first composite of these maps at that depth, after the
// composite is written: if its memory runs out, false is
// returned with `result` emptied.)
bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result,
                               int output_depth = default_output_depth);

// The same with `options`: its method may differ from the prepared one (what
// the maps gave is kept; the rotation serves the tangent-frame method), but
// its mask, edges and repeat must be those prepared (or the mask that of the
// last prepare_mask): otherwise returns false and `result` is as it was.
//
// `followers` (core/composite_follower.h): the composite's follower is
// given the composite's pixels once they are written and before the preview
// is made, band by band from the bands' threads when the blend runs from what
// a slider keeps, else all at once from the calling thread; the preview's
// follower is given the preview's pixels band by band, from the bands'
// threads, once they are final. Neither is called when nothing is written.
bool compose_prepared_at_level(prepared_maps& kept, float level, int workers, composition& result,
                               const blend_options& options,
                               int output_depth = default_output_depth,
                               const composite_followers& followers = {});

// Frees what prepare_maps made now and empties `kept`.
void release_prepared_maps(prepared_maps& kept);

}  // namespace quillfen
