#include "core/resampler.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "core/parallel_bands.h"
#include "core/resampler_avx2.h"
#include "core/vector_extensions.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUILLFEN_RESAMPLER_SSE2 1
#else
#define QUILLFEN_RESAMPLER_SSE2 0
#endif

namespace {

// ---------------------------------------------------------------------------
// The weights, computed as the resizer computes them: the same single-precision
// expressions, the same mixed float and double roundings, the same trimming of
// zero weights, the same normalisation, and the same flat table of four
// weights per contributor (a window of five spills into the next one's first
// slot, which the next contributor then overwrites, as in the resizer).

// Both default kernels reach two pixels from their centre.
constexpr float kernel_support = 2.0f;
// Weights stored per contributor.
constexpr int slots_per_contributor = 4;

float catmull_rom(float x) {
    x = static_cast<float>(std::fabs(x));
    if (x < 1.0f) return 1 - x * x * (2.5f - 1.5f * x);
    if (x < 2.0f) return 2 - x * (4 + x * (0.5f * x - 2.5f));
    return 0.0f;
}

float mitchell(float x) {
    x = static_cast<float>(std::fabs(x));
    if (x < 1.0f) return (16 + x * x * (21 * x - 36)) / 18;
    if (x < 2.0f) return (32 + x * (-60 + x * (36 - 7 * x))) / 18;
    return 0.0f;
}

bool enlarges(float scale) { return scale > 1; }

int filter_pixel_margin(float scale) {
    const int width = enlarges(scale) ? static_cast<int>(std::ceil(kernel_support * 2))
                                      : static_cast<int>(std::ceil(kernel_support * 2 / scale));
    return width / 2;
}

struct contributor {
    int n0;
    int n1;
};

// The resizer's own tables for one axis: contributors (one per output when
// enlarging, one per input plus margins when reducing) and their weights.
struct contributor_table {
    bool enlarging = false;
    int margin = 0;
    std::vector<contributor> contributors;
    std::vector<float> coefficients;  // slots_per_contributor per contributor, plus slack
};

void upsample_coefficients(int first, int last, float center, contributor& c, float* group) {
    float total = 0;
    c.n0 = first;
    c.n1 = last;
    for (int i = 0; i <= last - first; i++) {
        const float input_center = static_cast<float>(i + first) + 0.5f;
        group[i] = catmull_rom(center - input_center);
        if (i == 0 && !group[i]) {
            c.n0 = ++first;
            i--;
            continue;
        }
        total += group[i];
    }
    const float filter_scale = 1 / total;
    for (int i = 0; i <= last - first; i++) group[i] *= filter_scale;
    for (int i = last - first; i >= 0; i--) {
        if (group[i]) break;
        c.n1 = c.n0 + i - 1;
    }
}

void downsample_coefficients(float scale, int first, int last, float center, contributor& c,
                             float* group) {
    c.n0 = first;
    c.n1 = last;
    for (int i = 0; i <= last - first; i++) {
        const float output_center = static_cast<float>(i + first) + 0.5f;
        const float x = output_center - center;
        group[i] = mitchell(x) * scale;
    }
    for (int i = last - first; i >= 0; i--) {
        if (group[i]) break;
        c.n1 = c.n0 + i - 1;
    }
}

void normalise_downsample(contributor_table& table, int output_size) {
    std::vector<contributor>& cs = table.contributors;
    float* coefficients = table.coefficients.data();
    const int count = static_cast<int>(cs.size());
    auto coefficient = [&](int j, int i) -> float& {
        return coefficients[static_cast<size_t>(j) * slots_per_contributor + i];
    };
    // For output i the resizer walks the contributors from the first, adding
    // those whose range holds i, and stops at the first that starts after i.
    // Contributors before `low` all end before i (and so before every later
    // output): starting there visits the same ones in the same order.
    int low = 0;
    int stop = 0;
    for (int i = 0; i < output_size; i++) {
        while (low < count && cs[low].n1 < i && cs[low].n0 <= i) low++;
        while (stop < count && cs[stop].n0 <= i) stop++;
        float total = 0;
        for (int j = low; j < stop; j++)
            if (i <= cs[j].n1) total += coefficient(j, i - cs[j].n0);
        const float scale = 1 / total;
        for (int j = low; j < stop; j++)
            if (i <= cs[j].n1) coefficient(j, i - cs[j].n0) *= scale;
    }
    // Leading zero weights and contributions before the first output are dropped.
    const size_t stored = table.coefficients.size();
    for (int j = 0; j < count; j++) {
        int skip = 0;
        while (static_cast<size_t>(j) * slots_per_contributor + skip < stored &&
               coefficient(j, skip) == 0)
            skip++;
        cs[j].n0 += skip;
        while (cs[j].n0 < 0) {
            cs[j].n0++;
            skip++;
        }
        const int range = cs[j].n1 - cs[j].n0 + 1;
        const int max = std::min(slots_per_contributor, range);
        for (int i = 0; i < max; i++) {
            if (i + skip >= slots_per_contributor) break;
            coefficient(j, i) = coefficient(j, i + skip);
        }
    }
    for (contributor& c : cs) c.n1 = std::min(c.n1, output_size - 1);
}

contributor_table resizer_table(int input_size, int output_size) {
    contributor_table table;
    const float scale = (static_cast<float>(output_size) / input_size) / (1.0f - 0.0f);
    const float shift = 0.0f;
    table.enlarging = enlarges(scale);
    table.margin = filter_pixel_margin(scale);
    const int count = table.enlarging ? output_size : input_size + table.margin * 2;
    table.contributors.resize(static_cast<size_t>(count));
    // Slack after the last group: a window of five writes one weight past it.
    table.coefficients.assign(static_cast<size_t>(count) * slots_per_contributor + 8, 0.0f);

    if (table.enlarging) {
        const float radius = kernel_support * scale;
        for (int n = 0; n < count; n++) {
            const float center = static_cast<float>(n) + 0.5f;
            const float lower = center - radius;
            const float upper = center + radius;
            const float input_lower = (lower + shift) / scale;
            const float input_upper = (upper + shift) / scale;
            const float input_center = (center + shift) / scale;
            const int first = static_cast<int>(std::floor(input_lower + 0.5));
            const int last = static_cast<int>(std::floor(input_upper - 0.5));
            upsample_coefficients(
                first, last, input_center, table.contributors[n],
                &table.coefficients[static_cast<size_t>(n) * slots_per_contributor]);
        }
    } else {
        const float radius = kernel_support / scale;
        for (int n = 0; n < count; n++) {
            const int adjusted = n - table.margin;
            const float center = static_cast<float>(adjusted) + 0.5f;
            const float lower = center - radius;
            const float upper = center + radius;
            const float output_lower = lower * scale - shift;
            const float output_upper = upper * scale - shift;
            const float output_center = center * scale - shift;
            const int first = static_cast<int>(std::floor(output_lower + 0.5));
            const int last = static_cast<int>(std::floor(output_upper - 0.5));
            downsample_coefficients(
                scale, first, last, output_center, table.contributors[n],
                &table.coefficients[static_cast<size_t>(n) * slots_per_contributor]);
        }
        normalise_downsample(table, output_size);
    }
    return table;
}

int clamp_index(int index, int size) { return std::clamp(index, 0, size - 1); }

}  // namespace

axis_weights weights_for_axis(int32_t input_size, int32_t output_size) {
    axis_weights axis;
    if (input_size <= 0 || output_size <= 0) return axis;
    const contributor_table table = resizer_table(input_size, output_size);

    // Taps per output, in the order the resizer adds them: when enlarging, the
    // one contributor's inputs n0..n1; when reducing, every input whose range
    // covers the output, inputs ascending.
    std::vector<std::vector<std::pair<int32_t, float>>> taps(static_cast<size_t>(output_size));
    auto weight_at = [&](size_t group, int offset) {
        return table.coefficients[group * slots_per_contributor + static_cast<size_t>(offset)];
    };
    if (table.enlarging) {
        for (int o = 0; o < output_size; o++) {
            const contributor& c = table.contributors[o];
            for (int k = c.n0; k <= c.n1; k++)
                taps[o].emplace_back(clamp_index(k, input_size), weight_at(o, k - c.n0));
        }
    } else {
        const int count = static_cast<int>(table.contributors.size());
        for (int j = 0; j < count; j++) {
            const contributor& c = table.contributors[j];
            const int source = clamp_index(j - table.margin, input_size);
            for (int k = c.n0; k <= c.n1; k++)
                taps[k].emplace_back(source, weight_at(static_cast<size_t>(j), k - c.n0));
        }
    }

    size_t widest = 1;
    int32_t window = 1;
    for (const auto& list : taps) {
        widest = std::max(widest, list.size());
        if (!list.empty()) {
            const auto [low, high] =
                std::minmax_element(list.begin(), list.end(),
                                    [](const auto& a, const auto& b) { return a.first < b.first; });
            window = std::max(window, high->first - low->first + 1);
        }
    }
    axis.input_size = input_size;
    axis.output_size = output_size;
    axis.taps_per_output = static_cast<int32_t>(widest);
    axis.widest_window = window;
    axis.sources.resize(static_cast<size_t>(output_size) * widest);
    axis.weights.resize(static_cast<size_t>(output_size) * widest);
    for (size_t o = 0; o < taps.size(); o++) {
        const auto& list = taps[o];
        // Padding repeats the last input (or the first input of the axis for
        // an output nothing reaches) with weight 0.
        const int32_t pad_source = list.empty() ? 0 : list.back().first;
        for (size_t t = 0; t < widest; t++) {
            const bool real = t < list.size();
            axis.sources[o * widest + t] = real ? list[t].first : pad_source;
            axis.weights[o * widest + t] = real ? list[t].second : 0.0f;
        }
    }
    return axis;
}

std::vector<int32_t> consecutive_starts(const axis_weights& axis) {
    const int taps = axis.taps_per_output;
    std::vector<int32_t> starts(static_cast<size_t>(axis.output_size), -1);
    for (int o = 0; o < axis.output_size; o++) {
        const int32_t* source = axis.sources.data() + static_cast<size_t>(o) * taps;
        const float* weight = axis.weights.data() + static_cast<size_t>(o) * taps;
        bool consecutive = true;
        for (int t = 0; t < taps && consecutive; t++)
            consecutive = source[t] == source[0] + t ||
                          (weight[t] == 0.0f && source[0] + t < axis.input_size);
        if (consecutive) starts[static_cast<size_t>(o)] = source[0];
    }
    return starts;
}

namespace {

// ---------------------------------------------------------------------------
// The passes. Horizontal first, then vertical, each sum in tap order, in
// single precision, products and sums rounded separately (no contraction).

// Byte to float exactly as the resizer decodes it: a division, not a multiply.
float decode_sample(uint8_t b) { return static_cast<float>(b) / 255.0f; }

uint8_t encode_sample(float value) {
    const float clamped = value < 0 ? 0.0f : (value > 1 ? 1.0f : value);
    return static_cast<uint8_t>(static_cast<int>(clamped * 255.0f + 0.5));
}

void decode_row(const uint8_t* row, size_t count, float* out) {
    size_t i = 0;
#if QUILLFEN_RESAMPLER_SSE2
    const __m128 divisor = _mm_set1_ps(255.0f);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        // Integers up to 255 convert exactly; the division rounds as the scalar one does.
        _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)), divisor));
        _mm_storeu_ps(out + i + 4,
                      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)), divisor));
        _mm_storeu_ps(out + i + 8,
                      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)), divisor));
        _mm_storeu_ps(out + i + 12,
                      _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)), divisor));
    }
#endif
    for (; i < count; i++) out[i] = decode_sample(row[i]);
}

// Rows go through the horizontal pass in groups: one tap's source and weight
// serve every row of the group. Eight with AVX2 (one register holds a sample
// of eight rows), otherwise two halves of four.
constexpr int rows_per_group = 8;
constexpr int rows_per_half = 4;

// rows_per_half rows (`count` of them real): out[r][o * channels + c] = sum
// over taps of decoded[r][source * channels + c] * weight. Each decoded row
// and each output row has room for 4 floats past its end.
void horizontal_pass(const float* const* decoded, int count, const axis_weights& axis, int channels,
                     float* const* out) {
    const int taps = axis.taps_per_output;
    const int32_t* sources = axis.sources.data();
    const float* weights = axis.weights.data();
#if QUILLFEN_RESAMPLER_SSE2
    if ((channels == 3 || channels == 4) && count == rows_per_half) {
        // One pixel per register (a fourth lane of junk for three channels,
        // overwritten by the next pixel's store), one register per row.
        static_assert(rows_per_half == 4);
        // Two outputs at a time: eight independent sums keep the adder busy
        // instead of waiting on one sum's previous addition.
        int o = 0;
        for (; o + 2 <= axis.output_size; o += 2) {
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
            __m128 a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
            __m128 b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps();
            __m128 b2 = _mm_setzero_ps(), b3 = _mm_setzero_ps();
            const int32_t* source = sources + static_cast<size_t>(o) * taps;
            const float* weight = weights + static_cast<size_t>(o) * taps;
            for (int t = 0; t < taps; t++) {
                const size_t first = static_cast<size_t>(source[t]) * channels;
                const size_t second = static_cast<size_t>(source[t + taps]) * channels;
                const __m128 wa = _mm_set1_ps(weight[t]);
                const __m128 wb = _mm_set1_ps(weight[t + taps]);
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(decoded[0] + first), wa));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(decoded[1] + first), wa));
                a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(decoded[2] + first), wa));
                a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(decoded[3] + first), wa));
                b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_loadu_ps(decoded[0] + second), wb));
                b1 = _mm_add_ps(b1, _mm_mul_ps(_mm_loadu_ps(decoded[1] + second), wb));
                b2 = _mm_add_ps(b2, _mm_mul_ps(_mm_loadu_ps(decoded[2] + second), wb));
                b3 = _mm_add_ps(b3, _mm_mul_ps(_mm_loadu_ps(decoded[3] + second), wb));
            }
            // In output order: for three channels each store's fourth lane is
            // overwritten by the next one.
            const size_t at = static_cast<size_t>(o) * channels;
            _mm_storeu_ps(out[0] + at, a0);
            _mm_storeu_ps(out[0] + at + channels, b0);
            _mm_storeu_ps(out[1] + at, a1);
            _mm_storeu_ps(out[1] + at + channels, b1);
            _mm_storeu_ps(out[2] + at, a2);
            _mm_storeu_ps(out[2] + at + channels, b2);
            _mm_storeu_ps(out[3] + at, a3);
            _mm_storeu_ps(out[3] + at + channels, b3);
        }
        for (; o < axis.output_size; o++) {
            __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
            __m128 sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
            const int32_t* source = sources + static_cast<size_t>(o) * taps;
            const float* weight = weights + static_cast<size_t>(o) * taps;
            for (int t = 0; t < taps; t++) {
                const size_t offset = static_cast<size_t>(source[t]) * channels;
                const __m128 w = _mm_set1_ps(weight[t]);
                sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(decoded[0] + offset), w));
                sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(decoded[1] + offset), w));
                sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(decoded[2] + offset), w));
                sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(decoded[3] + offset), w));
            }
            const size_t at = static_cast<size_t>(o) * channels;
            _mm_storeu_ps(out[0] + at, sum0);
            _mm_storeu_ps(out[1] + at, sum1);
            _mm_storeu_ps(out[2] + at, sum2);
            _mm_storeu_ps(out[3] + at, sum3);
        }
        return;
    }
#endif
    for (int r = 0; r < count; r++) {
        for (int o = 0; o < axis.output_size; o++) {
            for (int c = 0; c < channels; c++) {
                float sum = 0;
                for (int t = 0; t < taps; t++) {
                    const size_t tap = static_cast<size_t>(o) * taps + t;
                    sum += decoded[r][sources[tap] * channels + c] * weights[tap];
                }
                out[r][o * channels + c] = sum;
            }
        }
    }
}

#if QUILLFEN_RESAMPLER_SSE2
// round-half-up of clamp(v, 0, 1) * 255, computed as the resizer does it in
// double (p + 0.5 truncated) but in single precision: with p = v * 255 rounded,
// trunc(p + 0.5) = floor(p) + (p - floor(p) >= 0.5), and p - floor(p) is exact.
__m128i encode_four(__m128 value) {
    const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    const __m128 scaled = _mm_mul_ps(clamped, _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    const __m128i round_up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    return _mm_sub_epi32(whole, round_up);  // the mask is -1 where rounding up
}
#endif

// out[i] = encode(sum over taps of rows[t][i] * weights[t]) for i < count.
void vertical_pass(const float* const* rows, const float* weights, int taps, size_t count,
                   uint8_t* out, bool wide) {
    size_t i = 0;
#if defined(QUILLFEN_AVX2_KERNELS)
    if (wide) i = vertical_pass_avx2(rows, weights, taps, count, out);
#else
    (void)wide;
#endif
#if QUILLFEN_RESAMPLER_SSE2
    for (; i + 16 <= count; i += 16) {
        __m128 sum0 = _mm_setzero_ps(), sum1 = _mm_setzero_ps();
        __m128 sum2 = _mm_setzero_ps(), sum3 = _mm_setzero_ps();
        for (int t = 0; t < taps; t++) {
            const __m128 weight = _mm_set1_ps(weights[t]);
            const float* row = rows[t] + i;
            sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_loadu_ps(row), weight));
            sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_loadu_ps(row + 4), weight));
            sum2 = _mm_add_ps(sum2, _mm_mul_ps(_mm_loadu_ps(row + 8), weight));
            sum3 = _mm_add_ps(sum3, _mm_mul_ps(_mm_loadu_ps(row + 12), weight));
        }
        const __m128i low = _mm_packs_epi32(encode_four(sum0), encode_four(sum1));
        const __m128i high = _mm_packs_epi32(encode_four(sum2), encode_four(sum3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; i++) {
        float sum = 0;
        for (int t = 0; t < taps; t++) sum += rows[t][i] * weights[t];
        out[i] = encode_sample(sum);
    }
}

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

size_t output_row_floats(const resampling_plan& plan) {
    return static_cast<size_t>(plan.width) * plan.channels + 4;
}

size_t decoded_row_floats(const resampling_plan& plan) {
    return static_cast<size_t>(plan.source_width) * plan.channels + 4;
}

int ring_slots(const resampling_plan& plan) {
    return (plan.down.widest_window + rows_per_group - 1) / rows_per_group + 2;
}

}  // namespace

bool plan_resampling(int32_t source_width, int32_t source_height, int32_t channels, int32_t width,
                     int32_t height, resampling_plan& plan) {
    plan = resampling_plan{};
    if (source_width <= 0 || source_height <= 0 || channels <= 0 || width <= 0 || height <= 0)
        return false;
    try {
        plan.source_width = source_width;
        plan.source_height = source_height;
        plan.width = width;
        plan.height = height;
        plan.channels = channels;
        plan.across = weights_for_axis(source_width, width);
        plan.down = weights_for_axis(source_height, height);
        plan.across_offsets.resize(plan.across.sources.size());
        for (size_t t = 0; t < plan.across.sources.size(); t++)
            plan.across_offsets[t] = plan.across.sources[t] * channels * rows_per_group;
        plan.across_starts = consecutive_starts(plan.across);
        // Enough rows per band that starting a thread is worth it.
        const int64_t row_bytes = static_cast<int64_t>(width) * channels;
        const int bands = band_count(height, std::max<int64_t>(1, 65536 / row_bytes));
        const size_t slots = static_cast<size_t>(ring_slots(plan));
        plan.bands.resize(static_cast<size_t>(bands));
        for (band_rows& band : plan.bands) {
            band.decoded.resize(decoded_row_floats(plan) * rows_per_group);
            band.rows.resize(output_row_floats(plan) * rows_per_group * slots);
            band.held.resize(slots);
            band.scratch.resize(output_row_floats(plan) * rows_per_group);
            band.taps.resize(static_cast<size_t>(plan.down.taps_per_output));
        }
        return true;
    } catch (const std::bad_alloc&) {
        plan = resampling_plan{};
        return false;
    }
}

bool run_resampling(resampling_plan& plan, const image_data& source, image_data& target) {
    if (!has_image(source) || !has_image(target) || plan.bands.empty() ||
        source.width != plan.source_width || source.height != plan.source_height ||
        source.channels != plan.channels || target.width != plan.width ||
        target.height != plan.height || target.channels != plan.channels)
        return false;
    const size_t row_bytes = static_cast<size_t>(target.width) * target.channels;
    const int taps = plan.down.taps_per_output;
    const bool wide = (plan.channels == 3 || plan.channels == 4) && avx2_in_use();
    const bool vertical_wide = avx2_in_use();
    run_bands(static_cast<int>(plan.bands.size()), target.height,
              [&](int band, int64_t first, int64_t end) {
                  band_rows& memory = plan.bands[static_cast<size_t>(band)];
                  std::fill(memory.held.begin(), memory.held.end(), -1);
                  row_cache cache{source,
                                  plan.across,
                                  plan.across_offsets.data(),
                                  plan.across_starts.data(),
                                  memory,
                                  output_row_floats(plan),
                                  decoded_row_floats(plan),
                                  ring_slots(plan),
                                  wide};
                  for (int64_t y = first; y < end; y++) {
                      const size_t base = static_cast<size_t>(y) * taps;
                      for (int t = 0; t < taps; t++)
                          memory.taps[t] = cache.row(plan.down.sources[base + t]);
                      vertical_pass(memory.taps.data(), plan.down.weights.data() + base, taps,
                                    row_bytes, target.pixels + static_cast<size_t>(y) * row_bytes,
                                    vertical_wide);
                  }
              });
    return true;
}

bool resample_exactly(const image_data& source, image_data& target) {
    if (!has_image(source) || !has_image(target) || source.channels != target.channels)
        return false;
    resampling_plan plan;
    if (!plan_resampling(source.width, source.height, source.channels, target.width, target.height,
                         plan))
        return false;
    return run_resampling(plan, source, target);
}

image_data resample_with_stb(const image_data& source, int32_t width, int32_t height) {
    if (!has_image(source)) return {};
    // The resizer addresses output rows with int offsets.
    const size_t output_bytes = image_byte_count(width, height, source.channels);
    if (output_bytes > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
    image_data result = allocate_image(width, height, source.channels);
    if (!has_image(result)) return {};
    // Strides of 0 mean packed rows. The resizer's own scratch allocation can
    // fail too; it then reports 0 and the half-written block is discarded.
    const int ok = stbir_resize_uint8(source.pixels, source.width, source.height, 0, result.pixels,
                                      width, height, 0, source.channels);
    if (!ok) release_image(result);
    return result;
}
