#include "core/resampler_weights.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillfen {

namespace {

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

}  // namespace

axis_weights weights_for_axis(int32_t input_size, int32_t output_size, resampling_edges edges) {
    axis_weights axis;
    if (input_size <= 0 || output_size <= 0) return axis;
    const contributor_table table = resizer_table(input_size, output_size);

    // Taps per output, in the order the resizer adds them: when enlarging, the
    // one contributor's inputs n0..n1; when reducing, every input whose range
    // covers the output, inputs ascending.
    // Each tap as (position, weight): the index before the edge rule.
    std::vector<std::vector<std::pair<int32_t, float>>> taps(static_cast<size_t>(output_size));
    const bool wraps = edges == resampling_edges::wrap;
    auto position_of = [&](int index) {
        return wraps ? index : edge_index(resampling_edges::clamp, index, input_size);
    };
    auto weight_at = [&](size_t group, int offset) {
        return table.coefficients[group * slots_per_contributor + static_cast<size_t>(offset)];
    };
    if (table.enlarging) {
        for (int o = 0; o < output_size; o++) {
            const contributor& c = table.contributors[o];
            for (int k = c.n0; k <= c.n1; k++)
                taps[o].emplace_back(position_of(k), weight_at(o, k - c.n0));
        }
    } else {
        const int count = static_cast<int>(table.contributors.size());
        for (int j = 0; j < count; j++) {
            const contributor& c = table.contributors[j];
            const int source = position_of(j - table.margin);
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
    axis.positions.resize(static_cast<size_t>(output_size) * widest);
    axis.end_position = input_size;
    for (size_t o = 0; o < taps.size(); o++) {
        const auto& list = taps[o];
        // Padding repeats the last input (or the first input of the axis for
        // an output nothing reaches) with weight 0.
        const int32_t pad_source = list.empty() ? 0 : list.back().first;
        for (size_t t = 0; t < widest; t++) {
            const bool real = t < list.size();
            const int32_t position = real ? list[t].first : pad_source;
            axis.positions[o * widest + t] = position;
            axis.sources[o * widest + t] = edge_index(edges, position, input_size);
            axis.weights[o * widest + t] = real ? list[t].second : 0.0f;
            axis.end_position = std::max(axis.end_position, position + 1);
        }
    }
    return axis;
}

axis_weights outputs_of_axis(const axis_weights& axis, int32_t first, int32_t count) {
    axis_weights part;
    part.input_size = axis.input_size;
    part.output_size = count;
    part.taps_per_output = axis.taps_per_output;
    const auto begin = static_cast<ptrdiff_t>(first) * axis.taps_per_output;
    const auto end = begin + static_cast<ptrdiff_t>(count) * axis.taps_per_output;
    part.sources.assign(axis.sources.begin() + begin, axis.sources.begin() + end);
    part.weights.assign(axis.weights.begin() + begin, axis.weights.begin() + end);
    part.positions.assign(axis.positions.begin() + begin, axis.positions.begin() + end);
    part.end_position = axis.end_position;
    part.widest_window = 1;
    for (int32_t o = 0; o < count; o++) {
        const auto list = part.positions.begin() + static_cast<ptrdiff_t>(o) * part.taps_per_output;
        const auto [low, high] = std::minmax_element(list, list + part.taps_per_output);
        part.widest_window = std::max(part.widest_window, *high - *low + 1);
    }
    return part;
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

}  // namespace quillfen
