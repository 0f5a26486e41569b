#pragma once

// The 16-bit resampler's loops for processors with AVX2, built apart from the
// rest and chosen at run time, beside the 8-bit resampler's (whose horizontal
// pass over eight decoded rows they share): the same single-precision
// arithmetic as the baseline code, eight rows or samples to a register.

#include <cstddef>
#include <cstdint>

namespace quillfen {

// Decodes `samples` samples of eight rows (rows[r] for r < count; the rest
// repeat row 0) into `transposed`: transposed[s * 8 + r] = rows[r][s] / 65535.
// Room for samples * 8 floats.
void decode_eight_rows16_avx2(const uint16_t* const* rows, int count, size_t samples,
                              float* transposed);

// The vertical pass and the encoding to 16 bits of out[i] for i below a
// multiple of 32 of `count`: encode(sum over taps of rows[t][i] * weights[t]).
// Returns how many samples it wrote; the caller does the rest.
size_t vertical_pass16_avx2(const float* const* rows, const float* weights, int taps, size_t count,
                            uint16_t* out);

}  // namespace quillfen
