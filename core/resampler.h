#pragma once

// Resampling whole images byte for byte as the version-1 stb resizer does it
// (planned ahead and run many times, or at once), and the display previews
// made with it.

#include <cstdint>
#include <memory>

#include "core/image_data.h"
#include "core/resampling_edges.h"

namespace quillfen {

// The weights and working memory of a plan (core/resampler.cpp).
struct resampling_work;

// Everything a resampling needs besides the pixels, made beforehand so that
// running it allocates nothing and cannot fail. Empty until planned; owns its
// working memory and may be moved, not copied.
struct resampling_plan {
    resampling_plan();
    ~resampling_plan();
    resampling_plan(resampling_plan&&) noexcept;
    resampling_plan& operator=(resampling_plan&&) noexcept;

    std::unique_ptr<resampling_work> work;
};

// Plans resampling a source of the given size to width x height, for up to
// `workers` threads, reading past the source's edges as `edges` says (wrapped
// around: STBIR_EDGE_WRAP on both axes). Returns false, with `plan` empty,
// when memory runs out or a size is not positive.
bool plan_resampling(int32_t source_width, int32_t source_height, int32_t channels, int32_t width,
                     int32_t height, int workers, resampling_plan& plan,
                     resampling_edges edges = resampling_edges::clamp);

// Runs a plan: `source` and `target` must have the plan's sizes and channels
// and 8-bit samples (nothing is written otherwise; returns false). Writes
// every byte of target.
bool run_resampling(resampling_plan& plan, image_view source, image_data& target);

// Resamples `source` onto `target`, which the caller allocated with the size
// wanted and the source's channel count and depth. Writes exactly the bytes of
// stbir_resize_uint8 (packed rows, linear, no alpha weighting), or at depth 16
// the samples of stbir_resize_uint16_generic with the same settings (the 16-bit
// resampler of core/resampler16.h), using up to
// `workers` threads. Returns false, with `target` partly written, when working
// memory runs out or the records do not fit together. `edges` as for
// plan_resampling, at either depth.
bool resample_onto(image_view source, image_data& target, int workers,
                   resampling_edges edges = resampling_edges::clamp);

// A new image of the given size: `source` resampled byte for byte as the
// version-1 stb resizer does it with its default filters (Mitchell when
// reducing or keeping a size, so an unchanged size is softened, not copied;
// Catmull-Rom when enlarging), edges clamped, linear samples; 16-bit images
// by the resizer's uint16 path. Keeps the source's channel count and depth;
// the caller owns the result. Returns the empty record when the source is
// empty, a size is not positive, the result would pass 2 GiB or memory runs
// out. The work is split over up to `workers` threads. With
// resampling_edges::wrap the edges wrap around instead (STBIR_EDGE_WRAP on
// both axes), so that a tileable source gives a tileable result, at either
// depth.
image_data make_resampled(image_view source, int32_t width, int32_t height, int workers,
                          resampling_edges edges = resampling_edges::clamp);

// Writes each 16-bit sample of `source` into the 8-bit `target` of the same
// sizes and channels as rounded_to_byte does. Returns false, writing nothing,
// when the records are not a 16-bit and an 8-bit image that fit together.
bool narrow_onto(image_view source, image_data& target);

// The display copy of `source` at its fitted_preview_extent, 8 bits a sample,
// with red and blue exchanged for the display surface, made on up to
// `workers` threads: a 16-bit source is resampled at 16 bits and then each
// sample narrowed by rounded_to_byte. The caller owns the result; empty on
// failure.
image_data make_preview(image_view source, int workers);

}  // namespace quillfen
