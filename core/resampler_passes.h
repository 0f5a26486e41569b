#pragma once

// The resampler's loops over rows of samples: bytes decoded to floats, the
// horizontal sums, and the vertical sums encoded back to bytes, in SSE2 where
// the processor has it (every x86-64 one) and in AVX2 where it is allowed.
// Internal to the resampler: used by its plan and its tests.

#include <cstddef>
#include <cstdint>

#include "core/resampler_weights.h"

namespace quillfen {

// Rows go through the horizontal pass in groups: one tap's source and weight
// serve every row of the group. Eight with AVX2 (one register holds a sample
// of eight rows), otherwise two halves of four.
inline constexpr int rows_per_group = 8;
inline constexpr int rows_per_half = 4;

// out[i] = row[i] / 255 for i < count, exactly as the resizer decodes a byte
// (a division, not a multiply).
void decode_row(const uint8_t* row, size_t count, float* out);

// Up to rows_per_half rows (`count` of them real): out[r][o * channels + c] =
// sum over taps of decoded[r][source * channels + c] * weight, each sum in tap
// order, products and sums rounded separately. Each decoded row and each
// output row has room for 4 floats past its end.
void horizontal_pass(const float* const* decoded, int count, const axis_weights& axis, int channels,
                     float* const* out);

// out[i] = encode(sum over taps of rows[t][i] * weights[t]) for i < count,
// the sum in tap order; `wide` lets it use AVX2.
void vertical_pass(const float* const* rows, const float* weights, int taps, size_t count,
                   uint8_t* out, bool wide);

}  // namespace quillfen
