// What saving as PNG, JPEG, Targa or BMP costs, encoding into memory: ours
// against stb's writers.
//   build/linux/bench/quillfen-bench --benchmark_filter='save.*/jpeg/4096/3' --threads 2
// BM_save/<format>/<size>/<channels> encodes a composite (see bench/save_images.h),
// BM_save_noise/<format>/... pure noise (which PNG ends in stored blocks);
// BM_stb_... are stb's writers on the same images. <format> is png, jpeg, tga or bmp.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "bench/bench_threads.h"
#include "bench/save_images.h"
#include "tests/reference/stb_image_writers.h"
#include "tests/reference/stb_png_writer.h"
#include "tests/support/encoder_runs.h"

using namespace quillfen;

namespace {

using encoder = std::function<std::string(image_view)>;

// One image per kind and size, made on first use and kept for the run.
const image_data& image_for(bool noise, int size, int channels) {
    static std::map<std::tuple<bool, int, int>, image_data> images;
    image_data& image = images[{noise, size, channels}];
    if (!has_image(image))
        image = noise ? make_noise(size, channels, 11) : make_save_composite(size, channels);
    return image;
}

void encode_case(benchmark::State& state, bool noise, const encoder& encode) {
    const int size = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const image_data& image = image_for(noise, size, channels);
    if (!has_image(image)) {
        state.SkipWithError("the image could not be made");
        return;
    }
    size_t file_size = 0;
    for (auto _ : state) {
        const std::string file = encode(image);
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
        const char* format;
        encoder ours;
        encoder stb;
    } formats[] = {
        {"png", [](image_view image) { return encode_png(image, bench_workers()); },
         encode_png_with_stb},
        {"jpeg", [](image_view image) { return encode_jpeg(image, bench_workers()); },
         encode_jpeg_with_stb},
        {"tga", [](image_view image) { return encode_targa(image, bench_workers()); },
         encode_targa_with_stb},
        {"bmp", [](image_view image) { return encode_bmp(image, bench_workers()); },
         encode_bmp_with_stb},
    };
    for (const auto& format : formats) {
        for (const bool noise : {false, true}) {
            for (const bool with_stb : {false, true}) {
                const std::string name = std::string(with_stb ? "BM_stb_save" : "BM_save") +
                                         (noise ? "_noise/" : "/") + format.format;
                const encoder encode = with_stb ? format.stb : format.ours;
                auto* bench = benchmark::RegisterBenchmark(
                    name.c_str(), [noise, encode](benchmark::State& state) {
                        encode_case(state, noise, encode);
                    });
                for (int size : {1024, 4096, 8192})
                    for (int channels : {3, 4}) bench->Args({size, channels});
                // The "Time" column is wall-clock time, which counts every thread.
                bench->Unit(benchmark::kMillisecond);
            }
        }
    }
}

const bool registered = (register_save_benchmarks(), true);

}  // namespace
