// What saving costs: our encoders against stb's writers, encoding into memory.
//   build/linux/bench/quillfen-bench --benchmark_filter='save/jpeg/.*/4096/3' --threads 2
// Cases are BM_save/<format>/<content>/<size>/<channels> and BM_stb_save/... for
// square images of that size. The composite content is what the compose tool
// saves: a smooth base with a noisy detail of half the size laid on it at the
// slider's middle position; the noise content is random samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "core/composition.h"
#include "core/image_data.h"
#include "io/bmp_encoder.h"
#include "io/jpeg_encoder.h"
#include "io/stb_image_writers.h"
#include "io/targa_encoder.h"

namespace {

image_data noise(int size, int channels, uint32_t seed) {
    image_data image = allocate_image(size, size, channels);
    const size_t count = image_byte_count(size, size, channels);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

// Normals of gentle waves, alpha opaque.
image_data smooth_base(int size, int channels) {
    image_data image = allocate_image(size, size, channels);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double u = 6.283185307179586 * x / size;
            const double v = 6.283185307179586 * y / size;
            const double nx = 0.3 * std::sin(2 * u) * std::cos(v);
            const double ny = 0.3 * std::cos(3 * v) * std::sin(u);
            const double nz = std::sqrt(1 - nx * nx - ny * ny);
            const double n[4] = {nx, ny, nz, 1.0};
            uint8_t* p = image.pixels + (static_cast<size_t>(y) * size + x) * channels;
            for (int k = 0; k < channels; ++k)
                p[k] = static_cast<uint8_t>(std::lround((n[k] * 0.5 + 0.5) * 255));
        }
    }
    return image;
}

enum class content { composite, noise };

// The images, made once per case and kept for the run.
const image_data& image_for(content c, int size, int channels) {
    static std::map<std::tuple<content, int, int>, image_data> made;
    image_data& image = made[{c, size, channels}];
    if (!has_image(image)) {
        if (c == content::noise) {
            image = noise(size, channels, 7);
        } else {
            image_data base = smooth_base(size, channels);
            image_data detail = noise(size / 2, channels, 11);
            composition result = compose(base, detail, SLIDER_MAX_POSITION / 2);
            image = result.composite;
            release_image(result.preview);
            release_image(base);
            release_image(detail);
        }
    }
    return image;
}

void save_case(benchmark::State& state, content c,
               const std::function<std::string(image_view)>& encode) {
    const int size = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const image_view view = view_of(image_for(c, size, channels));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string file = encode(view);
        if (file.empty()) {
            state.SkipWithError("the image could not be encoded");
            return;
        }
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{size} * size);
    state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void every_size(benchmark::internal::Benchmark* bench) {
    for (int size : {1024, 4096, 8192})
        for (int channels : {3, 4}) bench->Args({size, channels});
    // The "Time" column is wall-clock time, which counts every thread.
    bench->Unit(benchmark::kMillisecond);
}

struct registrations {
    registrations() {
        const struct {
            const char* name;
            std::function<std::string(image_view)> ours;
            std::function<std::string(image_view)> stb;
        } formats[] = {
            {"jpeg", encode_jpeg, encode_jpeg_with_stb},
            {"tga", encode_targa, encode_targa_with_stb},
            {"bmp", encode_bmp, encode_bmp_with_stb},
        };
        for (const auto& format : formats) {
            for (const auto& [c, content_name] :
                 {std::pair{content::composite, "composite"}, std::pair{content::noise, "noise"}}) {
                const std::string suffix = std::string(format.name) + "/" + content_name;
                const content kind = c;
                const auto ours = format.ours;
                const auto stb = format.stb;
                benchmark::RegisterBenchmark(
                    ("BM_save/" + suffix).c_str(),
                    [kind, ours](benchmark::State& state) { save_case(state, kind, ours); })
                    ->Apply(every_size);
                benchmark::RegisterBenchmark(
                    ("BM_stb_save/" + suffix).c_str(),
                    [kind, stb](benchmark::State& state) { save_case(state, kind, stb); })
                    ->Apply(every_size);
            }
        }
    }
};

const registrations registered;

}  // namespace
