#include "core/resampler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "core/parallel_bands.h"
#include "core/resampler16.h"
#include "core/resampler_avx2.h"
#include "core/resampler_passes.h"
#include "core/resampler_weights.h"
#include "core/vector_extensions.h"

namespace quillfen {

namespace {

// The output columns are resampled in strips when a band's ring of rows for
// whole output rows would pass ring_budget_bytes: the ring holds every input
// row that one output row sums (all of them, when a tall source becomes a few
// rows), and a wide output makes each of those rows long. A strip keeps only
// its own columns of those rows, so the working memory stays near the budget
// whatever the shape. Each output sample is summed from the same products in
// the same order either way.
constexpr size_t ring_budget_bytes = size_t{8} << 20;

// With strips, the bands' rings together stay within this: when more threads
// could run than there are rings that fit, fewer bands share the strips.
constexpr size_t strip_rings_budget_bytes = size_t{32} << 20;

// Strips narrower than the whole width are a multiple of this many pixels
// where the budget allows, so that the vertical pass's widest loop covers a
// strip's samples without a tail.
constexpr int32_t strip_alignment = 32;

// One strip of output columns and the horizontal weights of its outputs.
struct column_strip {
    int32_t first_column = 0;  // the strip's first output column
    // The source columns its taps read, as whole pixels: [first_source, end_source).
    int32_t first_source = 0;
    int32_t end_source = 0;
    axis_weights across;  // the strip's outputs; sources are the whole source's columns
    // across.sources x channels x 8, for the wide loops; empty when they do not fit.
    std::vector<int32_t> offsets;
    std::vector<int32_t> starts;  // consecutive_starts(across), for the wide loops
};

// Working memory of one band: decoded input rows and the horizontally
// resampled rows (one strip's columns of them) its outputs read, kept in a ring.
struct band_rows {
    std::vector<float> decoded;
    std::vector<float> rows;
    std::vector<int32_t> held;  // which group of row positions each ring slot holds
    std::vector<float> scratch;
    std::vector<const float*> taps;
};

}  // namespace

struct resampling_work {
    int32_t source_width = 0;
    int32_t source_height = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t strip_width = 0;  // output columns of the widest strip
    // The wide horizontal loops address a group of decoded rows with int32
    // offsets: false for sources too wide for them (beyond 2^31 / 32 pixels
    // of four channels), which then take the narrower loops.
    bool wide_offsets_fit = false;
    resampling_edges edges = resampling_edges::clamp;
    axis_weights down;
    std::vector<column_strip> strips;  // left to right, together every output column
    std::vector<band_rows> bands;      // one per thread that will run
};

resampling_plan::resampling_plan() = default;
resampling_plan::~resampling_plan() = default;
resampling_plan::resampling_plan(resampling_plan&&) noexcept = default;
resampling_plan& resampling_plan::operator=(resampling_plan&&) noexcept = default;

namespace {

// A ring slot that holds no group of rows (groups of positions before the
// first row, when wrapping, are negative).
constexpr int32_t no_group = std::numeric_limits<int32_t>::min();

// The group of rows_per_group row positions holding `position`, which may be negative.
int32_t group_of(int32_t position) {
    return position >= 0 ? position / rows_per_group
                         : -((rows_per_group - 1 - position) / rows_per_group);
}

// Horizontally resampled rows of one strip for one band of output rows, kept
// in a ring of row groups: the inputs of successive outputs only move forward.
struct row_cache {
    image_view source;
    resampling_edges edges;
    int32_t end_position;  // past the last row position the taps read
    const column_strip& strip;
    band_rows& memory;
    size_t row_floats;
    size_t decoded_floats;
    int slots;
    bool wide;

    // The row at `y`, a row position (see axis_weights::positions).
    const float* row(int32_t y) {
        const int32_t group = group_of(y);
        const size_t slot = static_cast<size_t>(((group % slots) + slots) % slots);
        float* place = memory.rows.data() + slot * row_floats * rows_per_group;
        if (memory.held[slot] != group) {
            fill(group, place);
            memory.held[slot] = group;
        }
        return place + static_cast<size_t>(y - group * rows_per_group) * row_floats;
    }

    // Decodes the strip's source columns of a group of rows, each sample at
    // its place in a whole decoded row, and resamples them across.
    void fill(int32_t group, float* place) {
        const int32_t first = group * rows_per_group;
        const int count = std::min(rows_per_group, end_position - first);
        const size_t row_bytes = static_cast<size_t>(source.width) * source.channels;
        const size_t skipped = static_cast<size_t>(strip.first_source) * source.channels;
        const size_t samples =
            static_cast<size_t>(strip.end_source - strip.first_source) * source.channels;
        const uint8_t* inputs[rows_per_group];
        float* outputs[rows_per_group];
        for (int r = 0; r < rows_per_group; r++) {
            const int32_t y = edge_index(edges, first + std::min(r, count - 1), source.height);
            inputs[r] = source.pixels + static_cast<size_t>(y) * row_bytes + skipped;
            outputs[r] = place + r * row_floats;
        }
#if defined(QUILLFEN_AVX2_KERNELS)
        if (wide) {
            decode_eight_rows_avx2(inputs, count, samples,
                                   memory.decoded.data() + skipped * rows_per_group);
            horizontal_pass_eight_rows_avx2(memory.decoded.data(), strip.across,
                                            strip.offsets.data(), strip.starts.data(),
                                            source.channels, count, memory.scratch.data(), outputs);
            return;
        }
#endif
        const float* rows[rows_per_group];
        for (int r = 0; r < count; r++) {
            float* into = memory.decoded.data() + r * decoded_floats;
            decode_row(inputs[r], samples, into + skipped);
            rows[r] = into;
        }
        for (int half = 0; half * rows_per_half < count; half++) {
            const int in_half = std::min(rows_per_half, count - half * rows_per_half);
            horizontal_pass(rows + half * rows_per_half, in_half, strip.across, source.channels,
                            outputs + half * rows_per_half);
        }
    }
};

size_t ring_row_floats(const resampling_work& work) {
    return static_cast<size_t>(work.strip_width) * work.channels + 4;
}

size_t decoded_row_floats(const resampling_work& work) {
    return static_cast<size_t>(work.source_width) * work.channels + 4;
}

int ring_slots(const resampling_work& work) {
    return (work.down.widest_window + rows_per_group - 1) / rows_per_group + 2;
}

// The widest strip whose ring fits the budget: the whole width when it does,
// else a multiple of strip_alignment pixels where one fits, else as many
// pixels as fit, at least one.
int32_t strip_width_for(int32_t width, int32_t channels, int slots) {
    const size_t ring_rows = static_cast<size_t>(slots) * rows_per_group;
    const size_t row_floats = ring_budget_bytes / sizeof(float) / ring_rows;
    const size_t fitting = row_floats > 4 ? (row_floats - 4) / static_cast<size_t>(channels) : 0;
    if (fitting >= static_cast<size_t>(width)) return width;
    if (fitting >= static_cast<size_t>(strip_alignment))
        return static_cast<int32_t>(fitting - fitting % strip_alignment);
    return std::max<int32_t>(1, static_cast<int32_t>(fitting));
}

bool wide_offsets_fit(int32_t source_width, int32_t channels) {
    return int64_t{source_width} * channels * rows_per_group <= std::numeric_limits<int32_t>::max();
}

// The strip of `count` output columns from `first`: its weights and the
// source columns they read (the wide loops may read a zero-weight tap's
// source s + t from an output's first source s; see consecutive_starts).
column_strip make_strip(const axis_weights& across, int32_t first, int32_t count,
                        int32_t channels) {
    column_strip strip;
    strip.first_column = first;
    strip.across = outputs_of_axis(across, first, count);
    strip.starts = consecutive_starts(strip.across);
    if (wide_offsets_fit(across.input_size, channels)) {
        strip.offsets.resize(strip.across.sources.size());
        for (size_t t = 0; t < strip.across.sources.size(); t++)
            strip.offsets[t] = strip.across.sources[t] * channels * rows_per_group;
    }
    const int32_t taps = strip.across.taps_per_output;
    int32_t low = across.input_size;
    int32_t high = 0;
    for (const int32_t source : strip.across.sources) {
        low = std::min(low, source);
        high = std::max(high, source + 1);
    }
    for (const int32_t start : strip.starts) {
        if (start < 0) continue;
        low = std::min(low, start);
        high = std::max(high, start + taps);
    }
    strip.first_source = low;
    strip.end_source = high;
    return strip;
}

// Enough work per band that starting a thread is worth it: 64 KiB of output
// rows; with strips (which only tall vertical windows make), as many products
// as 64 KiB of output summing four taps.
int64_t smallest_band(const resampling_work& work) {
    const int64_t samples = static_cast<int64_t>(work.strip_width) * work.channels;
    if (work.strips.size() == 1) return std::max<int64_t>(1, 65536 / samples);
    const int64_t taps = std::max<int32_t>(1, work.down.taps_per_output);
    return std::max<int64_t>(1, 65536 * 4 / (samples * taps));
}

}  // namespace

bool plan_resampling(int32_t source_width, int32_t source_height, int32_t channels, int32_t width,
                     int32_t height, int workers, resampling_plan& plan, resampling_edges edges) {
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
        work->edges = edges;
        work->down = weights_for_axis(source_height, height, edges);
        work->wide_offsets_fit = wide_offsets_fit(source_width, channels);
        const int slots = ring_slots(*work);
        work->strip_width = strip_width_for(width, channels, slots);
        {
            const axis_weights across = weights_for_axis(source_width, width, edges);
            for (int32_t first = 0; first < width; first += work->strip_width)
                work->strips.push_back(make_strip(
                    across, first, std::min(work->strip_width, width - first), channels));
        }
        // Work items are the rows of each strip in turn: item = strip * height + row.
        const int64_t items = static_cast<int64_t>(work->strips.size()) * height;
        const size_t ring_floats =
            ring_row_floats(*work) * rows_per_group * static_cast<size_t>(slots);
        int bands = band_count(workers, items, smallest_band(*work));
        if (work->strips.size() > 1) {
            const size_t fitting = strip_rings_budget_bytes / (ring_floats * sizeof(float));
            bands = std::clamp(static_cast<int>(std::min<size_t>(fitting, bands)), 1, bands);
        }
        work->bands.resize(static_cast<size_t>(bands));
        for (band_rows& band : work->bands) {
            band.decoded.resize(decoded_row_floats(*work) * rows_per_group);
            band.rows.resize(ring_floats);
            band.held.resize(static_cast<size_t>(slots));
            band.scratch.resize(ring_row_floats(*work) * rows_per_group);
            band.taps.resize(static_cast<size_t>(work->down.taps_per_output));
        }
        plan.work = std::move(work);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool run_resampling(resampling_plan& plan, image_view source, image_data& target) {
    if (!plan.work) return false;
    resampling_work& work = *plan.work;
    if (!has_image(source) || !has_image(target) || work.bands.empty() || source.depth != 8 ||
        target.depth != 8 || source.width != work.source_width ||
        source.height != work.source_height || source.channels != work.channels ||
        target.width != work.width || target.height != work.height ||
        target.channels != work.channels)
        return false;
    const size_t row_bytes = static_cast<size_t>(target.width) * target.channels;
    const int taps = work.down.taps_per_output;
    const bool wide =
        (work.channels == 3 || work.channels == 4) && work.wide_offsets_fit && avx2_in_use();
    const bool vertical_wide = avx2_in_use();
    const int64_t height = target.height;
    const int64_t items = static_cast<int64_t>(work.strips.size()) * height;
    run_bands(static_cast<int>(work.bands.size()), items,
              [&](int band, int64_t first, int64_t end) {
                  band_rows& memory = work.bands[static_cast<size_t>(band)];
                  for (int64_t item = first; item < end;) {
                      const int64_t strip_index = item / height;
                      const column_strip& strip = work.strips[static_cast<size_t>(strip_index)];
                      const int64_t strip_end = std::min(end, (strip_index + 1) * height);
                      const size_t samples =
                          static_cast<size_t>(strip.across.output_size) * work.channels;
                      uint8_t* columns =
                          target.pixels + static_cast<size_t>(strip.first_column) * work.channels;
                      std::fill(memory.held.begin(), memory.held.end(), no_group);
                      row_cache cache{source,
                                      work.edges,
                                      work.down.end_position,
                                      strip,
                                      memory,
                                      ring_row_floats(work),
                                      decoded_row_floats(work),
                                      ring_slots(work),
                                      wide};
                      for (; item < strip_end; item++) {
                          const int64_t y = item - strip_index * height;
                          const size_t base = static_cast<size_t>(y) * taps;
                          for (int t = 0; t < taps; t++)
                              memory.taps[t] = cache.row(work.down.positions[base + t]);
                          vertical_pass(memory.taps.data(), work.down.weights.data() + base, taps,
                                        samples, columns + static_cast<size_t>(y) * row_bytes,
                                        vertical_wide);
                      }
                  }
              });
    return true;
}

bool resample_onto(image_view source, image_data& target, int workers, resampling_edges edges) {
    if (!has_image(source) || !has_image(target) || source.channels != target.channels ||
        source.depth != target.depth)
        return false;
    if (source.depth == 16)
        return resample16_onto(as_image16(source), target.width, target.height, samples16(target),
                               workers, edges);
    resampling_plan plan;
    if (!plan_resampling(source.width, source.height, source.channels, target.width, target.height,
                         workers, plan, edges))
        return false;
    return run_resampling(plan, source, target);
}

image_data make_resampled(image_view source, int32_t width, int32_t height, int workers,
                          resampling_edges edges) {
    if (!has_image(source)) return {};
    // Images past 2 GiB of samples are refused, as by the stb resizer (which
    // addresses rows with int offsets) and the image writers.
    const size_t output_bytes = image_byte_count(width, height, source.channels, source.depth);
    if (output_bytes > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
    image_data result = allocate_image(width, height, source.channels, source.depth);
    if (!has_image(result)) return {};
    // The resampler's working memory can run out too; the half-written block
    // is then discarded.
    if (!resample_onto(source, result, workers, edges)) release_image(result);
    return result;
}

bool narrow_onto(image_view source, image_data& target) {
    if (!has_image(source) || !has_image(target) || source.depth != 16 || target.depth != 8 ||
        source.width != target.width || source.height != target.height ||
        source.channels != target.channels)
        return false;
    const size_t count = image_byte_count(source.width, source.height, source.channels);
    const uint16_t* from = samples16(source);
    for (size_t i = 0; i < count; ++i) target.pixels[i] = rounded_to_byte(from[i]);
    return true;
}

image_data make_preview(image_view source, int workers) {
    const preview_extent extent = fitted_preview_extent(source.width, source.height);
    image_data preview = make_resampled(source, extent.width, extent.height, workers);
    if (preview.depth == 16) {
        image_data bytes = allocate_image(preview.width, preview.height, preview.channels);
        if (!narrow_onto(preview, bytes)) return {};
        preview = std::move(bytes);
    }
    swap_red_blue(preview);
    return preview;
}

}  // namespace quillfen
