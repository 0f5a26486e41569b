#pragma once

// The compositor: two maps, what is kept for them, the blend position and the
// composite with its preview, and the rules that make a new position cheap.

#include "core/composition.h"
#include "core/image_data.h"
#include "core/operation_result.h"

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

// The maps it is given are borrowed: the caller keeps their pixels, valid and
// unchanged, while they are set. Everything else it holds, it owns: it moves
// and cannot be copied.
struct compositor {
    explicit compositor(compositor_use use = compositor_use::slider);

    compositor_use use;
    image_view background;
    image_view foreground;
    prepared_maps kept;           // the work that does not depend on the position
    bool kept_current = false;    // `kept` was prepared from the maps set now
    composition result;           // the last composite made, of these maps or earlier ones
    bool result_current = false;  // `result` is of the maps set now, at `result_level`
    float result_level = 0;
    bool failure_returned = false;  // a failure was returned since the maps were set
};

// Sets the background map. Nothing is computed here: the next set_position or
// set_level prepares the new pair. Also when the view is the same as before:
// setting a map says that its pixels may have changed.
void set_background(compositor& maps, image_view background);

// Sets the foreground map, as set_background does the background.
void set_foreground(compositor& maps, image_view foreground);

// What a set_position or set_level did.
struct composite_update {
    operation_result result;  // ok, or why there is no composite at this position
    bool changed = false;     // the composite and its preview were written
    // The result is a failure, and the first one since the maps were set: a
    // caller that reports failures reports this one and not the repeats.
    bool new_failure = false;
};

// Makes the composite of the two maps at slider `position` (0..256), with
// its preview. Prepares the maps first when one was set since the last
// composite; does nothing when the composite of these maps at this position is
// the one held. The blocks held are written over in place when their sizes
// fit. Fails with invalid_request while a map is missing, unsupported_image
// for a map of other than 3 or 4 channels, too_large for a composite past
// 2 GiB and out_of_memory when memory runs out; the composite held before is
// then kept as it was. The bytes are compose's.
composite_update set_position(compositor& maps, int position);

// The same at any level in [0, 1]; the bytes are compose_at_level's.
composite_update set_level(compositor& maps, float level);

// The last composite made and its preview: empty before the first, the
// previous one after a failure.
const composition& composite_of(const compositor& maps);
