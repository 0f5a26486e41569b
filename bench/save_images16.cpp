/*
 * Builds 16-bit normal maps and noise by formula, and blends the two into a composite. The
 * composite resamples half-size noise to the base's size, then threads blend separate bands of
 * rows straight into the base, which is returned once all have joined.
 */
#include "bench/save_images16.h"

#include <cmath>
#include <thread>
#include <vector>

#include "core/resampler16.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/straightforward_blend16.h"

namespace quillfen {

image16_data make_smooth_base16(int size, int channels) {
    image16_data image = allocate_image16(size, size, channels);
    if (image.samples.empty()) return image;
    const double pi = 3.14159265358979323846;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = 2 * pi * x / size;
            const double v = 2 * pi * y / size;
            const double nx = 0.35 * std::sin(3 * u) * std::cos(2 * v);
            const double ny = 0.35 * std::cos(5 * u + 1) * std::sin(3 * v);
            const double nz = std::sqrt(1 - nx * nx - ny * ny);
            const double normal[3] = {nx, ny, nz};
            // The cast makes the index arithmetic size_t, so large images don't overflow int.
            uint16_t* pixel = image.samples.data() + (static_cast<size_t>(y) * size + x) * channels;
            for (int c = 0; c < channels; ++c)
                pixel[c] = c < 3
                               ? static_cast<uint16_t>(std::lround((normal[c] * 0.5 + 0.5) * 65535))
                               : 65535;
        }
    }
    return image;
}

image16_data make_noise16(int size, int channels, uint32_t seed) {
    image16_data image = allocate_image16(size, size, channels);
    uint32_t state = seed;
    // When allocation leaves no samples the loop does nothing and the empty image is returned, so
    // no separate check is needed.
    for (uint16_t& sample : image.samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<uint16_t>(state >> 16);
    }
    return image;
}

image16_data make_save_composite16(int size, int channels) {
    image16_data base = make_smooth_base16(size, channels);
    // A noise detail of half the size, brought to the base's size as the
    // compositor brings it.
    const image16_data small_detail = make_noise16(size / 2 > 0 ? size / 2 : 1, 3, 7);
    const image16_data detail =
        make_resampled16(small_detail.view(), size, size, usable_core_count());
    if (base.samples.empty() || detail.samples.empty()) return {};
    // Bands of rows on every core: the blend is one pixel at a time.
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    const size_t row = static_cast<size_t>(size);
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it; the rest can be
        // references since the threads are joined before this function returns.
        workers.emplace_back([&, t] {
            // Dividing and multiplying by `row` rounds down to a whole row. With size 10 and 4
            // threads, band 1 runs from 25, rounded to 20, up to 50. Each band ends where the next
            // begins, so no pixel is blended twice or missed.
            const size_t first = row * size * t / threads / row * row;
            const size_t end = row * size * (t + 1) / threads / row * row;
            blend_normals16_straightforward(base.samples.data() + first * channels, channels,
                                            detail.samples.data() + first * 3, 3, end - first, 0.5f,
                                            base.samples.data() + first * channels);
        });
    }
    for (std::thread& worker : workers) worker.join();
    return base;
}

}  // namespace quillfen
