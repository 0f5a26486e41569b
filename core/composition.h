#pragma once

#include "core/image_data.h"

// Highest slider position; the level is position / SLIDER_MAX_POSITION.
inline constexpr int SLIDER_MAX_POSITION = 256;

// What a composition produces; both images belong to the caller.
struct composition {
    image_data composite;  // background's size and channels, R, G, B(, A)
    image_data preview;    // PREVIEW_SIZE square, red and blue exchanged
};

// Blend level of a slider position in 0..256: exactly position / 256.
float level_from_position(int position);

// Lays `foreground` onto `background` at the level of slider `position`.
// The background is resampled to its own size (which softens it slightly), the
// foreground resampled to the background's size when the sizes differ, then
// blended. Neither input changes. On failure (an empty or unusable input, or
// memory running out) both results are empty.
composition compose(const image_data& background, const image_data& foreground, int position);

// The same at any level in [0, 1].
composition compose_at_level(const image_data& background, const image_data& foreground,
                             float level);

// Frees both images of a composition and empties it.
void release_composition(composition& result);
