#pragma once

// The resampler's weights for one axis: which input samples each output sample
// sums, with which weights, in which order. Internal to the resampler: used by
// its plan, its loops and its tests.

#include <cstdint>
#include <vector>

#include "core/resampling_edges.h"

namespace quillfen {

// The weights of one axis of the version-1 stb resizer with its default
// filters (Catmull-Rom when enlarging, Mitchell when reducing or keeping the
// size), edges clamped, turned around so that each output sample lists the
// input samples it sums, in the order the resizer adds them. Every output has
// the same number of taps: shorter lists are padded with weight-0 taps, which
// add +0 or -0 to a sum that is never -0 and so change nothing.
struct axis_weights {
    int32_t input_size = 0;
    int32_t output_size = 0;
    int32_t taps_per_output = 0;
    // Widest distance between the first and last input of one output, plus 1.
    int32_t widest_window = 0;
    std::vector<int32_t> sources;  // output_size x taps_per_output input indices, clamped
    std::vector<float> weights;    // the matching weights, as the resizer computes them
    // Where each tap's input lies in the axis extended past both ends: equal
    // to `sources` when clamping; when wrapping, the index before it is
    // wrapped around (from about minus the margin to input_size plus it), so
    // that the inputs of successive outputs only move forward. widest_window
    // is measured on these.
    std::vector<int32_t> positions;
    int32_t end_position = 0;  // past the last position, at least input_size
};

// The weights for resampling `input_size` samples to `output_size`, both
// positive, reading past the ends as `edges` says.
axis_weights weights_for_axis(int32_t input_size, int32_t output_size,
                              resampling_edges edges = resampling_edges::clamp);

// Outputs first .. first + count - 1 of `axis` as an axis of their own: the
// same inputs, taps and weights, output 0 being `axis`'s output `first`. The
// range must lie inside `axis`'s outputs.
axis_weights outputs_of_axis(const axis_weights& axis, int32_t first, int32_t count);

// For each output, its first source s when tap t may read source s + t for
// every t (the tap reads it already, or has weight 0 and s + t is an input),
// else -1. A zero-weight tap adds a zero, whatever it reads.
std::vector<int32_t> consecutive_starts(const axis_weights& axis);

}  // namespace quillfen
