// What saving as PNG costs, encoding into memory: ours against stb's writer.
//   build/linux/bench/quillfen-bench --benchmark_filter='save.*/png/4096/3' --threads 2
// BM_save/png/<size>/<channels> encodes a composite (see bench/save_images.h),
// BM_save_noise/png/... pure noise, which ends in stored blocks; BM_stb_... are
// stb's writer on the same images.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "bench/save_images.h"
#include "io/png_encoder.h"
#include "tests/reference/stb_png_writer.h"

namespace {

// One image per kind and size, made on first use and kept for the run.
const image_data& save_image_for(bool noise, int size, int channels) {
    static std::map<std::pair<int, int>, image_data> composites, noises;
    auto& images = noise ? noises : composites;
    auto& image = images[{size, channels}];
    if (!has_image(image))
        image = noise ? make_noise(size, channels, 11) : make_save_composite(size, channels);
    return image;
}

void encode_case(benchmark::State& state, bool noise, bool with_stb) {
    const int size = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const image_data& image = save_image_for(noise, size, channels);
    if (!has_image(image)) {
        state.SkipWithError("the image could not be made");
        return;
    }
    size_t file_size = 0;
    for (auto _ : state) {
        const std::string file =
            with_stb ? encode_png_with_stb(view_of(image)) : encode_png(view_of(image));
        file_size = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    if (file_size == 0) state.SkipWithError("the encoder failed");
    state.counters["file_MiB"] = static_cast<double>(file_size) / (1 << 20);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(image_byte_count(size, size, channels)));
}

void register_save_benchmarks() {
    const struct {
        const char* name;
        bool noise;
        bool with_stb;
    } families[] = {
        {"BM_save/png", false, false},
        {"BM_stb_save/png", false, true},
        {"BM_save_noise/png", true, false},
        {"BM_stb_save_noise/png", true, true},
    };
    for (const auto& family : families) {
        const bool noise = family.noise;
        const bool with_stb = family.with_stb;
        auto* bench = benchmark::RegisterBenchmark(
            family.name,
            [noise, with_stb](benchmark::State& state) { encode_case(state, noise, with_stb); });
        for (int size : {1024, 4096, 8192})
            for (int channels : {3, 4}) bench->Args({size, channels});
        bench->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (register_save_benchmarks(), true);

}  // namespace
