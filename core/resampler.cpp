#include "core/resampler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "core/parallel_bands.h"
#include "core/resampler_avx2.h"
#include "core/resampler_passes.h"
#include "core/resampler_weights.h"
#include "core/vector_extensions.h"

// Working memory of one band of output rows: decoded input rows and the
// horizontally resampled rows its outputs read, kept in a ring.
struct band_rows {
    std::vector<float> decoded;
    std::vector<float> rows;
    std::vector<int32_t> held;  // which group of input rows each ring slot holds
    std::vector<float> scratch;
    std::vector<const float*> taps;
};

struct resampling_work {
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

resampling_plan::resampling_plan() = default;
resampling_plan::~resampling_plan() = default;
resampling_plan::resampling_plan(resampling_plan&&) noexcept = default;
resampling_plan& resampling_plan::operator=(resampling_plan&&) noexcept = default;

namespace {

// Horizontally resampled rows for one band of output rows, kept in a ring of
// row groups: the inputs of successive outputs only move forward.
struct row_cache {
    const image_data& source;
    const axis_weights& across;
    const int32_t* offsets;
    const int32_t* starts;
    band_rows& memory;
    size_t row_floats;
    size_t decoded_floats;
    int slots;
    bool wide;

    const float* row(int32_t y) {
        const int32_t group = y / rows_per_group;
        const size_t slot = static_cast<size_t>(group % slots);
        float* place = memory.rows.data() + slot * row_floats * rows_per_group;
        if (memory.held[slot] != group) {
            fill(group, place);
            memory.held[slot] = group;
        }
        return place + static_cast<size_t>(y - group * rows_per_group) * row_floats;
    }

    void fill(int32_t group, float* place) {
        const int32_t first = group * rows_per_group;
        const int count = std::min(rows_per_group, source.height - first);
        const size_t row_bytes = static_cast<size_t>(source.width) * source.channels;
        const uint8_t* inputs[rows_per_group];
        float* outputs[rows_per_group];
        for (int r = 0; r < rows_per_group; r++) {
            inputs[r] =
                source.pixels + static_cast<size_t>(first + std::min(r, count - 1)) * row_bytes;
            outputs[r] = place + r * row_floats;
        }
#if defined(QUILLFEN_AVX2_KERNELS)
        if (wide) {
            decode_eight_rows_avx2(inputs, count, row_bytes, memory.decoded.data());
            horizontal_pass_eight_rows_avx2(memory.decoded.data(), across, offsets, starts,
                                            source.channels, count, memory.scratch.data(), outputs);
            return;
        }
#endif
        const float* rows[rows_per_group];
        for (int r = 0; r < count; r++) {
            float* into = memory.decoded.data() + r * decoded_floats;
            decode_row(inputs[r], row_bytes, into);
            rows[r] = into;
        }
        for (int half = 0; half * rows_per_half < count; half++) {
            const int in_half = std::min(rows_per_half, count - half * rows_per_half);
            horizontal_pass(rows + half * rows_per_half, in_half, across, source.channels,
                            outputs + half * rows_per_half);
        }
    }
};

size_t output_row_floats(const resampling_work& work) {
    return static_cast<size_t>(work.width) * work.channels + 4;
}

size_t decoded_row_floats(const resampling_work& work) {
    return static_cast<size_t>(work.source_width) * work.channels + 4;
}

int ring_slots(const resampling_work& work) {
    return (work.down.widest_window + rows_per_group - 1) / rows_per_group + 2;
}

}  // namespace

bool plan_resampling(int32_t source_width, int32_t source_height, int32_t channels, int32_t width,
                     int32_t height, resampling_plan& plan) {
    plan.work.reset();
    if (source_width <= 0 || source_height <= 0 || channels <= 0 || width <= 0 || height <= 0)
        return false;
    try {
        auto work = std::make_unique<resampling_work>();
        work->source_width = source_width;
        work->source_height = source_height;
        work->width = width;
        work->height = height;
        work->channels = channels;
        work->across = weights_for_axis(source_width, width);
        work->down = weights_for_axis(source_height, height);
        work->across_offsets.resize(work->across.sources.size());
        for (size_t t = 0; t < work->across.sources.size(); t++)
            work->across_offsets[t] = work->across.sources[t] * channels * rows_per_group;
        work->across_starts = consecutive_starts(work->across);
        // Enough rows per band that starting a thread is worth it.
        const int64_t row_bytes = static_cast<int64_t>(width) * channels;
        const int bands = band_count(height, std::max<int64_t>(1, 65536 / row_bytes));
        const size_t slots = static_cast<size_t>(ring_slots(*work));
        work->bands.resize(static_cast<size_t>(bands));
        for (band_rows& band : work->bands) {
            band.decoded.resize(decoded_row_floats(*work) * rows_per_group);
            band.rows.resize(output_row_floats(*work) * rows_per_group * slots);
            band.held.resize(slots);
            band.scratch.resize(output_row_floats(*work) * rows_per_group);
            band.taps.resize(static_cast<size_t>(work->down.taps_per_output));
        }
        plan.work = std::move(work);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool run_resampling(resampling_plan& plan, const image_data& source, image_data& target) {
    if (!plan.work) return false;
    resampling_work& work = *plan.work;
    if (!has_image(source) || !has_image(target) || work.bands.empty() ||
        source.width != work.source_width || source.height != work.source_height ||
        source.channels != work.channels || target.width != work.width ||
        target.height != work.height || target.channels != work.channels)
        return false;
    const size_t row_bytes = static_cast<size_t>(target.width) * target.channels;
    const int taps = work.down.taps_per_output;
    const bool wide = (work.channels == 3 || work.channels == 4) && avx2_in_use();
    const bool vertical_wide = avx2_in_use();
    run_bands(static_cast<int>(work.bands.size()), target.height,
              [&](int band, int64_t first, int64_t end) {
                  band_rows& memory = work.bands[static_cast<size_t>(band)];
                  std::fill(memory.held.begin(), memory.held.end(), -1);
                  row_cache cache{source,
                                  work.across,
                                  work.across_offsets.data(),
                                  work.across_starts.data(),
                                  memory,
                                  output_row_floats(work),
                                  decoded_row_floats(work),
                                  ring_slots(work),
                                  wide};
                  for (int64_t y = first; y < end; y++) {
                      const size_t base = static_cast<size_t>(y) * taps;
                      for (int t = 0; t < taps; t++)
                          memory.taps[t] = cache.row(work.down.sources[base + t]);
                      vertical_pass(memory.taps.data(), work.down.weights.data() + base, taps,
                                    row_bytes, target.pixels + static_cast<size_t>(y) * row_bytes,
                                    vertical_wide);
                  }
              });
    return true;
}

bool resample_onto(const image_data& source, image_data& target) {
    if (!has_image(source) || !has_image(target) || source.channels != target.channels)
        return false;
    resampling_plan plan;
    if (!plan_resampling(source.width, source.height, source.channels, target.width, target.height,
                         plan))
        return false;
    return run_resampling(plan, source, target);
}

image_data resample_into(const image_data& source, int32_t width, int32_t height) {
    if (!has_image(source)) return {};
    // Images past 2 GiB of samples are refused, as by the stb resizer (which
    // addresses rows with int offsets) and the image writers.
    const size_t output_bytes = image_byte_count(width, height, source.channels);
    if (output_bytes > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
    image_data result = allocate_image(width, height, source.channels);
    if (!has_image(result)) return {};
    // The resampler's working memory can run out too; the half-written block
    // is then discarded.
    if (!resample_onto(source, result)) release_image(result);
    return result;
}

image_data make_preview(const image_data& source) {
    image_data preview = resample_into(source, PREVIEW_SIZE, PREVIEW_SIZE);
    swap_red_blue(preview);
    return preview;
}
