#pragma once

// The compositor: two maps, what is kept for them, the blend position and the
// composite with its preview, and the rules that make a new position cheap.
//
// Depths: the maps may have 8- or 16-bit samples; the composite is made at the
// compositor's output depth (set_output_depth: 8, 16, or default_output_depth,
// the starting value, for 16 with a 16-bit background and 8 otherwise), by the
// rules of core/composition.h. What is kept for the maps (the rotated detail
// too) serves every output depth: changing it costs one composite, not a new
// preparation. The preview is always 8 bits a sample.

#include "core/composition.h"
#include "core/image_data.h"
#include "core/operation_result.h"

namespace quillfen {

// How a compositor is used, which decides what it keeps for a pair of maps.
enum class compositor_use {
    // Many positions of the same maps, as under a slider: the detail turned
    // into the background's frames is kept too (24 bytes a pixel), so that a
    // new position costs only the blend's last steps and the preview.
    slider,
    // One or a few composites a pair: nothing beyond the softened background
    // and the fitted foreground is kept; every position blends in full.
    few_positions,
};

// What a set_position or set_level did.
struct composite_update {
    operation_result result;  // ok, or why there is no composite at this position
    bool changed = false;     // the composite and its preview were written
    // The result is a failure, and the first one since the maps were set: a
    // caller that reports failures reports this one and not the repeats.
    bool new_failure = false;
};

// The maps it is given are borrowed: the caller keeps their pixels, valid and
// unchanged, while they are set. Everything else it holds, it owns: it moves
// and cannot be copied. Its whole-image work runs on up to `workers` threads,
// its own count, fixed when it is made (the bytes do not depend on it).
class compositor {
public:
    compositor(compositor_use use, int workers);

    friend void set_background(compositor& maps, image_view background);
    friend void set_foreground(compositor& maps, image_view foreground);
    friend composite_update set_level(compositor& maps, float level,
                                      const composite_followers& followers);
    friend void set_output_depth(compositor& maps, int depth);
    friend int output_depth_of(const compositor& maps);
    friend const composition& composite_of(const compositor& maps);
    friend image_data take_composite(compositor& maps);
    friend bool keeps_rotation(const compositor& maps);
    friend composite_update set_blend_options(compositor& maps, const blend_options& options);
    friend const blend_options& blend_options_of(const compositor& maps);

private:
    // A map was set: what was made from the maps before is not used again, but
    // the blocks stay, to be written over when the new sizes fit.
    void maps_changed();
    composite_update failure(operation_result result);

    compositor_use use_;
    int workers_;
    image_view background_;
    image_view foreground_;
    prepared_maps kept_;           // the work that does not depend on the position
    bool kept_current_ = false;    // `kept_` was prepared from the maps set now
    composition result_;           // the last composite made, of these maps or earlier ones
    bool result_current_ = false;  // `result_` is of the maps set now, at `result_level_`
    float result_level_ = 0;
    bool failure_returned_ = false;  // a failure was returned since the maps were set
    blend_options options_;          // the choices composites are made with
    bool level_asked_ = false;       // set_level was called: `asked_level_` is the last level
    float asked_level_ = 0;
    int output_depth_ = default_output_depth;  // as asked; resolved against the background
};

// Sets the background map. Nothing is computed here: the next set_position or
// set_level prepares the new pair. Also when the view is the same as before:
// setting a map says that its pixels may have changed.
void set_background(compositor& maps, image_view background);

// Sets the foreground map, as set_background does the background.
void set_foreground(compositor& maps, image_view foreground);

// Sets the depth of the composites made from now on: 8, 16 or
// default_output_depth (16 for a 16-bit background, else 8). Nothing is
// computed here; the next set_position or set_level makes the composite at
// that depth when it differs from the one held. Another value fails those
// calls with invalid_request.
void set_output_depth(compositor& maps, int depth);

// The depth the next composite is made at with the background set now (8 or
// 16), or 0 when the depth set is not one of the values above.
int output_depth_of(const compositor& maps);

// Makes the composite of the two maps at slider `position` (0..256), with
// its preview. Prepares the maps first when one was set since the last
// composite; does nothing when the composite of these maps at this position is
// the one held. The blocks held are written over in place when their sizes
// fit. Fails with invalid_request while a map is missing, unsupported_image
// for a map of other than 3 or 4 channels or 8 or 16 bits, too_large when the
// composite or a map at the working depth would pass 2 GiB (in bytes) and
// out_of_memory when memory runs out; the composite held before is then kept
// as it was (but for the rare case compose_prepared_at_level describes, where
// it is emptied). The bytes are compose's at the output depth.
composite_update set_position(compositor& maps, int position);

// The same at any level in [0, 1]; the bytes are compose_at_level's.
composite_update set_level(compositor& maps, float level);

// set_position and set_level with followers that are given the composite's
// pixels as they are written and then the preview's (see
// compose_prepared_at_level); not called when nothing is written.
composite_update set_position(compositor& maps, int position, const composite_followers& followers);
composite_update set_level(compositor& maps, float level, const composite_followers& followers);

// The last composite made and its preview: empty before the first, the
// previous one after a failure.
const composition& composite_of(const compositor& maps);

// Takes the last composite made out of the compositor, for a caller that
// keeps or changes it after the blend: the compositor then holds no
// composite (its preview stays), and the next set_position or set_level makes
// one anew, into a new block.
image_data take_composite(compositor& maps);

// Whether the compositor keeps room for the detail turned into the
// background's frames for the maps set now: a slider compositor whose maps
// were prepared (by the first set_position or set_level after they were set)
// with memory enough for it.
bool keeps_rotation(const compositor& maps);

// Sets the choices the composites are made with (core/blend_options.h; the
// default ones until this is called) and, when a level was asked for before,
// recomposes at the last level asked, as a slider move does: keeping what
// still holds. A new method keeps everything prepared (the rotation serves the
// tangent-frame method whenever it is chosen); a new mask keeps all but the
// mask; new edges or a new repeat prepare the maps again, over the blocks
// held. The mask is borrowed as the maps are; a mask view equal to the one set
// (the same pixels, sizes and channels) is taken as unchanged. Unusable options
// (see blend_options_usable) fail with invalid_request and change nothing;
// otherwise the result is set_level's (or ok with nothing changed when no
// level was asked for yet).
composite_update set_blend_options(compositor& maps, const blend_options& options);

// The choices set now.
const blend_options& blend_options_of(const compositor& maps);

}  // namespace quillfen
