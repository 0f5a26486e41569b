#pragma once

#include <cstdint>
#include <vector>

#include "core/image_data.h"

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
};

// The weights for resampling `input_size` samples to `output_size`, both positive.
axis_weights weights_for_axis(int32_t input_size, int32_t output_size);

// For each output, its first source s when tap t may read source s + t for
// every t (the tap reads it already, or has weight 0 and s + t is an input),
// else -1. A zero-weight tap adds a zero, whatever it reads.
std::vector<int32_t> consecutive_starts(const axis_weights& axis);

// Working memory of one band of output rows: decoded input rows and the
// horizontally resampled rows its outputs read, kept in a ring.
struct band_rows {
    std::vector<float> decoded;
    std::vector<float> rows;
    std::vector<int32_t> held;  // which group of input rows each ring slot holds
    std::vector<float> scratch;
    std::vector<const float*> taps;
};

// Everything a resampling needs besides the pixels, made beforehand so that
// running it allocates nothing and cannot fail.
struct resampling_plan {
    int32_t source_width = 0;
    int32_t source_height = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    axis_weights across;
    axis_weights down;
    std::vector<int32_t> across_offsets;  // across.sources x channels x 8, for the wide loops
    std::vector<int32_t> across_starts;   // consecutive_starts(across), for the wide loops
    std::vector<band_rows> bands;         // one per thread that will run
};

// Plans resampling a source of the given size to width x height, for up to
// worker_count() threads. Returns false when memory runs out or a size is not
// positive.
bool plan_resampling(int32_t source_width, int32_t source_height, int32_t channels, int32_t width,
                     int32_t height, resampling_plan& plan);

// Runs a plan: `source` and `target` must have the plan's sizes and channels
// (nothing is written otherwise; returns false). Writes every byte of target.
bool run_resampling(resampling_plan& plan, const image_data& source, image_data& target);

// Resamples `source` into `target`, which the caller allocated with the size
// wanted and the source's channel count. Writes exactly the bytes of
// stbir_resize_uint8 (packed rows, linear, no alpha weighting), using up to
// worker_count() threads. Returns false, with `target` partly written, when
// working memory runs out or the records do not fit together.
bool resample_exactly(const image_data& source, image_data& target);

// The same result from the stb resizer itself: the reference the fast path is
// checked against, and the baseline of the benchmarks. One thread.
image_data resample_with_stb(const image_data& source, int32_t width, int32_t height);
