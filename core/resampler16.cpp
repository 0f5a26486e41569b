#include "core/resampler16.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/parallel_bands.h"
#include "core/resampler16_avx2.h"
#include "core/resampler_avx2.h"
#include "core/resampler_passes.h"
#include "core/resampler_weights.h"
#include "core/vector_extensions.h"

namespace quillfen {

namespace {

// A band's ring of horizontally resampled rows stays near this size; wider
// outputs are resampled in strips of columns.
constexpr size_t ring_budget_bytes = size_t{8} << 20;

// The horizontal pass takes rows in groups, one tap's weight serving every
// row of a group: eight with AVX2 (one register holds a sample of eight
// rows), else four.
constexpr int widest_group = rows_per_group;
static_assert(rows_per_half == 4 && rows_per_group == 8);

float decode_sample(uint16_t v) { return static_cast<float>(v) / 65535.0f; }

uint16_t encode_sample(float value) {
    const float clamped = value < 0 ? 0.0f : (value > 1 ? 1.0f : value);
    return static_cast<uint16_t>(static_cast<int>(clamped * 65535.0f + 0.5));
}

// The resizer's rounding in single precision: with p = v * 65535 rounded,
// trunc(p + 0.5) (in double) = floor(p) + (p - floor(p) >= 0.5), and
// p - floor(p) is exact.
__m128i encode_four(__m128 value) {
    const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 scaled = _mm_mul_ps(clamped, _mm_set1_ps(65535.0f));
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    const __m128i round_up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    return _mm_sub_epi32(whole, round_up);  // the mask is -1 where rounding up
}

// Eight values of 0 .. 65535 to unsigned 16 bits: SSE2 packs signed, so the
// values are moved down by 32768 and back.
__m128i pack_unsigned16(__m128i low, __m128i high) {
    const __m128i offset = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(low, offset), _mm_sub_epi32(high, offset));
    return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

struct strip {
    int32_t first_column = 0;
    axis_weights across;  // its outputs; the sources are the whole source's columns
    // For the AVX2 loops: each tap's source x channels x 8, and consecutive_starts.
    std::vector<int32_t> offsets;
    std::vector<int32_t> starts;
};

// One band's working memory.
struct band_memory {
    std::vector<float> decoded;  // a group's whole decoded source rows (transposed with AVX2)
    std::vector<float> ring;     // slots x group_rows rows of one strip's outputs
    std::vector<int32_t> held;   // which group each slot holds
    std::vector<float> scratch;  // the AVX2 horizontal pass's transposed outputs
    std::vector<const float*> taps;
};

struct plan16 {
    image16_view source;
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    resampling_edges edges = resampling_edges::clamp;
    axis_weights down;
    std::vector<strip> strips;
    int32_t strip_width = 0;
    int slots = 0;
    size_t decoded_floats = 0;  // one decoded row and room past it
    size_t ring_row_floats = 0;
    bool wide = false;  // the AVX2 loops: 3 or 4 channels, int32 offsets, the processor's leave
    int group_rows = rows_per_half;
};

// A ring slot that holds no group of rows (groups of row positions before the
// first row, when wrapping, are negative).
constexpr int32_t no_group = std::numeric_limits<int32_t>::min();

// The group of `group_rows` row positions holding `position`, which may be negative.
int32_t group_of(int32_t position, int group_rows) {
    return position >= 0 ? position / group_rows : -((group_rows - 1 - position) / group_rows);
}

// The source row read at row position `position` (see axis_weights::positions).
const uint16_t* source_row(const plan16& plan, int32_t position, size_t row_samples) {
    const int32_t y = edge_index(plan.edges, position, plan.source.height);
    return plan.source.samples + static_cast<size_t>(y) * row_samples;
}

void fill_group(const plan16& plan, const strip& s, band_memory& memory, int32_t group,
                float* place) {
    const int group_rows = plan.group_rows;
    const int32_t first = group * group_rows;
    const int count = std::min(group_rows, plan.down.end_position - first);
    const size_t row_samples = static_cast<size_t>(plan.source.width) * plan.channels;
    float* outputs[widest_group];
    for (int r = 0; r < group_rows; ++r) outputs[r] = place + r * plan.ring_row_floats;
#if defined(QUILLFEN_AVX2_KERNELS)
    if (plan.wide) {
        const uint16_t* inputs[widest_group];
        for (int r = 0; r < widest_group; ++r)
            inputs[r] = source_row(plan, first + std::min(r, count - 1), row_samples);
        decode_eight_rows16_avx2(inputs, count, row_samples, memory.decoded.data());
        horizontal_pass_eight_rows_avx2(memory.decoded.data(), s.across, s.offsets.data(),
                                        s.starts.data(), plan.channels, count,
                                        memory.scratch.data(), outputs);
        return;
    }
#endif
    const float* decoded[widest_group];
    for (int r = 0; r < group_rows; ++r) {
        float* into = memory.decoded.data() + r * plan.decoded_floats;
        if (r < count) decode_row16(source_row(plan, first + r, row_samples), row_samples, into);
        decoded[r] = r < count ? into : memory.decoded.data();
    }
    // Four rows at once take the vector loop; the rows past the source's end
    // repeat its first row and are never read.
    horizontal_pass(decoded, group_rows, s.across, plan.channels, outputs);
}

int32_t strip_width_for(int32_t width, int32_t channels, int slots, int group_rows) {
    const size_t ring_rows = static_cast<size_t>(slots) * group_rows;
    const size_t row_floats = ring_budget_bytes / sizeof(float) / ring_rows;
    const size_t fitting = row_floats > 4 ? (row_floats - 4) / static_cast<size_t>(channels) : 0;
    if (fitting >= static_cast<size_t>(width)) return width;
    return std::max<int32_t>(1, static_cast<int32_t>(fitting));
}

}  // namespace

void decode_row16(const uint16_t* row, size_t count, float* out) {
    size_t i = 0;
    const __m128 divisor = _mm_set1_ps(65535.0f);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        // Integers up to 65535 convert exactly; the division rounds as the scalar one does.
        _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), divisor));
        _mm_storeu_ps(out + i + 4,
                      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)), divisor));
    }
    for (; i < count; ++i) out[i] = decode_sample(row[i]);
}

void vertical_pass16(const float* const* rows, const float* weights, int taps, size_t count,
                     uint16_t* out, bool wide) {
    size_t i = 0;
#if defined(QUILLFEN_AVX2_KERNELS)
    if (wide) i = vertical_pass16_avx2(rows, weights, taps, count, out);
#else
    (void)wide;
#endif
    for (; i + 16 <= count; i += 16) {
        __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
        __m128 sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
        for (int t = 0; t < taps; ++t) {
            const __m128 weight = _mm_set1_ps(weights[t]);
            const float* row = rows[t] + i;
            sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(row), weight));
            sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(row + 4), weight));
            sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(row + 8), weight));
            sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(row + 12), weight));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         pack_unsigned16(encode_four(sum0), encode_four(sum1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8),
                         pack_unsigned16(encode_four(sum2), encode_four(sum3)));
    }
    for (; i < count; ++i) {
        float sum = 0;
        for (int t = 0; t < taps; ++t) sum += rows[t][i] * weights[t];
        out[i] = encode_sample(sum);
    }
}

struct resampling16_work {
    plan16 plan;
    std::vector<band_memory> bands;
};

resampling16_plan::resampling16_plan() = default;
resampling16_plan::~resampling16_plan() = default;
resampling16_plan::resampling16_plan(resampling16_plan&&) noexcept = default;
resampling16_plan& resampling16_plan::operator=(resampling16_plan&&) noexcept = default;

namespace {

// The AVX2 loops: 3 or 4 channels, int32 offsets, the processor's leave.
bool wide_for(int32_t source_width, int32_t channels) {
#if defined(QUILLFEN_AVX2_KERNELS)
    return (channels == 3 || channels == 4) && avx2_in_use() &&
           int64_t{source_width} * channels * widest_group <= std::numeric_limits<int32_t>::max();
#else
    (void)source_width;
    (void)channels;
    return false;
#endif
}

}  // namespace

bool plan_resampling16(int32_t source_width, int32_t source_height, int32_t channels, int32_t width,
                       int32_t height, int workers, resampling16_plan& kept,
                       resampling_edges edges) {
    kept.work.reset();
    if (source_width <= 0 || source_height <= 0 || channels <= 0 || width <= 0 || height <= 0)
        return false;
    try {
        auto work = std::make_unique<resampling16_work>();
        plan16& plan = work->plan;
        std::vector<band_memory>& bands = work->bands;
        plan.source = image16_view{source_width, source_height, channels, nullptr};
        plan.width = width;
        plan.height = height;
        plan.channels = channels;
        plan.edges = edges;
        plan.wide = wide_for(source_width, channels);
        plan.group_rows = plan.wide ? widest_group : rows_per_half;
        const int group_rows = plan.group_rows;
        plan.down = weights_for_axis(source_height, height, edges);
        plan.slots = (plan.down.widest_window + group_rows - 1) / group_rows + 2;
        plan.strip_width = strip_width_for(width, plan.channels, plan.slots, group_rows);
        const axis_weights across = weights_for_axis(source_width, width, edges);
        for (int32_t first = 0; first < width; first += plan.strip_width) {
            strip s;
            s.first_column = first;
            s.across = outputs_of_axis(across, first, std::min(plan.strip_width, width - first));
            if (plan.wide) {
                s.starts = consecutive_starts(s.across);
                s.offsets.resize(s.across.sources.size());
                for (size_t t = 0; t < s.offsets.size(); ++t)
                    s.offsets[t] = s.across.sources[t] * plan.channels * widest_group;
            }
            plan.strips.push_back(std::move(s));
        }
        plan.decoded_floats = static_cast<size_t>(source_width) * plan.channels + 4;
        plan.ring_row_floats = static_cast<size_t>(plan.strip_width) * plan.channels + 4;
        const int64_t items = static_cast<int64_t>(plan.strips.size()) * height;
        const int64_t samples = static_cast<int64_t>(plan.strip_width) * plan.channels;
        bands.resize(static_cast<size_t>(band_count(
            workers, items, std::max<int64_t>(1, 65536 / std::max<int64_t>(1, samples)))));
        for (band_memory& band : bands) {
            band.decoded.resize(plan.decoded_floats * group_rows);
            if (plan.wide) band.scratch.resize(plan.ring_row_floats * group_rows);
            band.ring.resize(plan.ring_row_floats * group_rows * static_cast<size_t>(plan.slots));
            band.held.resize(static_cast<size_t>(plan.slots));
            band.taps.resize(static_cast<size_t>(plan.down.taps_per_output));
        }
        kept.work = std::move(work);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool run_resampling16(resampling16_plan& kept, image16_view source, uint16_t* target) {
    if (!kept.work || !has_image(source) || target == nullptr) return false;
    plan16& plan = kept.work->plan;
    std::vector<band_memory>& bands = kept.work->bands;
    if (source.width != plan.source.width || source.height != plan.source.height ||
        source.channels != plan.channels || bands.empty())
        return false;
    // A plan for the AVX2 loops runs only while they are allowed.
    if (plan.wide && !wide_for(source.width, source.channels)) return false;
    plan.source = source;

    const int32_t width = plan.width;
    const int32_t height = plan.height;
    const int64_t items = static_cast<int64_t>(plan.strips.size()) * height;
    const size_t row_samples = static_cast<size_t>(width) * plan.channels;
    const int taps = plan.down.taps_per_output;
    const int group_rows = plan.group_rows;
    const bool vertical_wide = avx2_in_use();
    // Items are the rows of each strip in turn: item = strip * height + row.
    run_bands(static_cast<int>(bands.size()), items, [&](int band, int64_t first, int64_t end) {
        band_memory& memory = bands[static_cast<size_t>(band)];
        for (int64_t item = first; item < end;) {
            const int64_t strip_index = item / height;
            const strip& s = plan.strips[static_cast<size_t>(strip_index)];
            const int64_t strip_end = std::min(end, (strip_index + 1) * height);
            const size_t samples = static_cast<size_t>(s.across.output_size) * plan.channels;
            std::fill(memory.held.begin(), memory.held.end(), no_group);
            for (; item < strip_end; ++item) {
                const int64_t y = item - strip_index * height;
                const size_t base = static_cast<size_t>(y) * taps;
                for (int t = 0; t < taps; ++t) {
                    // Row positions: the source rows themselves when clamping.
                    const int32_t row = plan.down.positions[base + t];
                    const int32_t group = group_of(row, group_rows);
                    const size_t slot =
                        static_cast<size_t>(((group % plan.slots) + plan.slots) % plan.slots);
                    float* place = memory.ring.data() + slot * plan.ring_row_floats * group_rows;
                    if (memory.held[slot] != group) {
                        fill_group(plan, s, memory, group, place);
                        memory.held[slot] = group;
                    }
                    memory.taps[t] = place + (row - group * group_rows) * plan.ring_row_floats;
                }
                vertical_pass16(memory.taps.data(), plan.down.weights.data() + base, taps, samples,
                                target + static_cast<size_t>(y) * row_samples +
                                    static_cast<size_t>(s.first_column) * plan.channels,
                                vertical_wide);
            }
        }
    });
    plan.source.samples = nullptr;
    return true;
}

bool resample16_onto(image16_view source, int32_t width, int32_t height, uint16_t* target,
                     int workers, resampling_edges edges) {
    if (!has_image(source) || target == nullptr || width <= 0 || height <= 0) return false;
    resampling16_plan plan;
    if (!plan_resampling16(source.width, source.height, source.channels, width, height, workers,
                           plan, edges))
        return false;
    return run_resampling16(plan, source, target);
}

image16_data make_resampled16(image16_view source, int32_t width, int32_t height, int workers,
                              resampling_edges edges) {
    if (!has_image(source)) return {};
    image16_data result = allocate_image16(width, height, source.channels);
    if (result.samples.empty()) return {};
    if (!resample16_onto(source, width, height, result.samples.data(), workers, edges)) return {};
    return result;
}

}  // namespace quillfen
