// What saving a 16-bit PNG file costs, the file written and synced: ours
// against libpng at its defaults (compression level 6, adaptive filters, one
// thread), on a composite of a smooth base and a noisy detail (see
// bench/save_images16.h) and on the smooth base alone.
//   build/linux/bench/quillfen-bench --benchmark_filter=png16/4096/3 --threads 2
// BM_save_png16/<size>/<channels> uses the --threads count (all cores by
// default); BM_libpng_save_png16/<size>/<channels> is the anchor; the _smooth
// forms save the smooth base alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "bench/bench_threads.h"
#include "bench/save_images16.h"
#include "io/encode/png/png16_encoder.h"
#include "tests/reference/libpng_reference.h"

using namespace quillfen;

namespace {

// One image per kind and size, made on first use and kept for the run.
const image16_data& image_for(bool smooth, int size, int channels) {
    static std::map<std::tuple<bool, int, int>, image16_data> images;
    image16_data& image = images[{smooth, size, channels}];
    if (image.samples.empty())
        image = smooth ? make_smooth_base16(size, channels) : make_save_composite16(size, channels);
    return image;
}

std::string bench_file_path() {
    return (std::filesystem::temp_directory_path() / "quillfen-bench-png16.png").string();
}

// Writes the file with `write` (false on failure), then syncs it; its size, 0 on failure.
template <class Write>
uint64_t write_and_sync(const std::string& path, Write&& write) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const bool written = write(file) && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    const long size = written ? std::ftell(file) : 0;
    std::fclose(file);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

void save_case(benchmark::State& state, bool smooth, bool with_libpng) {
    const int size = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const image16_data& image = image_for(smooth, size, channels);
    if (image.samples.empty()) {
        state.SkipWithError("the image could not be made");
        return;
    }
    const std::string path = bench_file_path();
    uint64_t file_size = 0;
    for (auto _ : state) {
        file_size = write_and_sync(path, [&](std::FILE* file) {
            if (with_libpng) return write_png16_with_libpng(image.view(), file);
            bool ok = true;
            const operation_result result = write_png16(
                image.view(),
                [&](const uint8_t* bytes, size_t count) {
                    ok = ok && std::fwrite(bytes, 1, count, file) == count;
                },
                bench_workers());
            return ok && result.ok();
        });
        if (file_size == 0) break;
    }
    std::filesystem::remove(path);
    if (file_size == 0) {
        state.SkipWithError("the file could not be written");
        return;
    }
    state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
    state.counters["file_bytes"] = static_cast<double>(file_size);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.samples.size() * 2));
}

void register_png16_benchmarks() {
    for (const bool smooth : {false, true}) {
        for (const bool with_libpng : {false, true}) {
            const std::string name =
                std::string(with_libpng ? "BM_libpng_save_png16" : "BM_save_png16") +
                (smooth ? "_smooth" : "");
            auto* bench = benchmark::RegisterBenchmark(
                name.c_str(), [smooth, with_libpng](benchmark::State& state) {
                    save_case(state, smooth, with_libpng);
                });
            for (int size : {1024, 4096})
                for (int channels : {3, 4}) bench->Args({size, channels});
            bench->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
}

const bool registered = (register_png16_benchmarks(), true);

}  // namespace
