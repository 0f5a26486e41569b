#pragma once

// Resampling 16-bit images sample for sample as the version-1 stb resizer's
// uint16 path does it: the weights and sums of the 8-bit resampler, each
// sample decoded as v / 65535 and encoded with the resizer's rounding and
// saturation.

#include <cstdint>
#include <memory>

#include "core/image16.h"
#include "core/resampling_edges.h"

namespace quillfen {

// The weights and working memory of a 16-bit resampling (core/resampler16.cpp).
struct resampling16_work;

// Everything a 16-bit resampling needs besides the samples, made beforehand so
// that running it allocates nothing. Empty until planned; owns its working
// memory and may be moved, not copied.
struct resampling16_plan {
    resampling16_plan();
    ~resampling16_plan();
    resampling16_plan(resampling16_plan&&) noexcept;
    resampling16_plan& operator=(resampling16_plan&&) noexcept;

    std::unique_ptr<resampling16_work> work;
};

// Plans resampling a source of the given size to width x height, for up to
// `workers` threads, with the vector loops allowed now, reading past the
// source's edges as `edges` says (wrapped around: STBIR_EDGE_WRAP on both
// axes). Returns false, with `plan` empty, when memory runs out or a size is
// not positive.
bool plan_resampling16(int32_t source_width, int32_t source_height, int32_t channels, int32_t width,
                       int32_t height, int workers, resampling16_plan& plan,
                       resampling_edges edges = resampling_edges::clamp);

// Runs a plan over `source` (of the plan's sizes and channels) into `target`
// (the plan's width x height x channels samples), as resample16_onto does.
// Returns false, writing nothing, when the records do not fit the plan or the
// plan is for AVX2 loops that are no longer allowed.
bool run_resampling16(resampling16_plan& plan, image16_view source, uint16_t* target);

// Resamples `source` to width x height into `target` (width x height x
// source.channels samples, packed rows), exactly as stbir_resize_uint16_generic
// does with no alpha channel, no flags, edges clamped, its default filters
// (Mitchell when reducing or keeping a size, Catmull-Rom when enlarging) and
// linear samples. Uses up to `workers` threads. Returns false, with nothing
// written, when the source is empty, a size is not positive or working
// memory runs out. With resampling_edges::wrap the edges wrap around instead
// (STBIR_EDGE_WRAP on both axes).
bool resample16_onto(image16_view source, int32_t width, int32_t height, uint16_t* target,
                     int workers, resampling_edges edges = resampling_edges::clamp);

// A new width x height image of `source` resampled as above; empty on failure.
image16_data make_resampled16(image16_view source, int32_t width, int32_t height, int workers,
                              resampling_edges edges = resampling_edges::clamp);

// Exposed for the tests: out[i] = row[i] / 65535 for i < count, a division as
// the resizer decodes a sample.
void decode_row16(const uint16_t* row, size_t count, float* out);

// Exposed for the tests: out[i] = encode(sum over taps of rows[t][i] *
// weights[t]) for i < count, the sum in tap order, the encoding the resizer's
// (clamped to [0, 1], times 65535 in single precision, plus 0.5 truncated);
// `wide` lets it use AVX2 (the caller checks avx2_in_use()).
void vertical_pass16(const float* const* rows, const float* weights, int taps, size_t count,
                     uint16_t* out, bool wide);

}  // namespace quillfen
