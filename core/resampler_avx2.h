#pragma once

// The resampler's inner loops for processors with AVX2, built apart from the
// rest (which targets the x86-64 baseline) and chosen at run time. The
// arithmetic is the baseline code's: the same single-precision products and
// sums in the same order, eight rows to a register. Internal to the
// resampler: used by its passes and its tests.

#include <cstddef>
#include <cstdint>

#include "core/resampler_weights.h"

namespace quillfen {

// Decodes `samples` samples of eight rows (rows[r] for r < count; the rest
// repeat row 0) into `transposed`: transposed[s * 8 + r] = rows[r][s] / 255.
// Room for samples * 8 floats.
void decode_eight_rows_avx2(const uint8_t* const* rows, int count, size_t samples,
                            float* transposed);

// The horizontal pass of eight decoded, transposed rows into out[r] for
// r < count (each with room for 4 floats past the row). `offsets` holds each
// tap's source times channels times 8 (where its samples start in
// `transposed`); `starts` each output's first source when its taps may be read
// from consecutive sources (see consecutive_starts), else -1; `scratch` has
// room for axis.output_size * channels * 8 floats. Channels 3 or 4.
void horizontal_pass_eight_rows_avx2(const float* transposed, const axis_weights& axis,
                                     const int32_t* offsets, const int32_t* starts, int channels,
                                     int count, float* scratch, float* const* out);

// The vertical pass and the encoding to bytes of out[i] for i below a multiple
// of 32 of `count`: encode(sum over taps of rows[t][i] * weights[t]). Returns
// how many samples it wrote; the caller does the rest.
size_t vertical_pass_avx2(const float* const* rows, const float* weights, int taps, size_t count,
                          uint8_t* out);

}  // namespace quillfen
