// What saving a BC5 DDS costs, against stb_dxt's blocks, and the error of
// both at level 0.
//   build/linux/bench/quillfen-bench --benchmark_filter='dds|bc5' --threads 2
// BM_save/dds/<size>/<channels>: the whole save of a composite (see
// bench/save_images.h) to a file: every level made and compressed, the file
// written and synced and put in place. BM_encode/dds/...: the same file made
// in memory, without the file's writes. BM_bc5_level0/...: our blocks of level
// 0 alone, in memory. BM_stb_bc5_level0/...: stb_compress_bc5_block over the
// same level 0, one block at a time on one thread. The mean_deg and p999_deg
// counters are the angular error at level 0 (Z rebuilt from X and Y) against
// the composite. BM_mip_chain/...: every level below level 0 made from the one
// above, not compressed. BM_save/dds16/... and BM_bc5_level0_16/...: the same
// of a 16-bit composite (see bench/save_images16.h), its blocks chosen
// against the 16-bit samples and its chain made at 16 bits; the error counters
// are against the 16-bit composite, and narrowed_mean_deg and
// narrowed_p999_deg those of our blocks of it narrowed to the nearest bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/bench_threads.h"
#include "bench/save_images.h"
#include "bench/save_images16.h"
#include "core/normal_mip.h"
#include "io/encode/dds/bc5_encoder.h"
#include "io/encode/dds/dds_encoder.h"
#include "io/image_saving.h"
#include "tests/reference/stb_bc5_reference.h"

using namespace quillfen;

namespace {

const image_data& composite_for(int size, int channels) {
    static std::map<std::pair<int, int>, image_data> images;
    image_data& image = images[{size, channels}];
    if (!has_image(image)) image = make_save_composite(size, channels);
    return image;
}

// The 16-bit composite as an image of depth 16.
const image_data& composite16_for(int size, int channels) {
    static std::map<std::pair<int, int>, image_data> images;
    image_data& image = images[{size, channels}];
    if (!has_image(image)) {
        const image16_data made = make_save_composite16(size, channels);
        image = allocate_image(made.width, made.height, made.channels, 16);
        if (has_image(image)) std::copy(made.samples.begin(), made.samples.end(), samples16(image));
    }
    return image;
}

int size_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
int channels_of(const benchmark::State& state) { return static_cast<int>(state.range(1)); }

void report_error(benchmark::State& state, image_view image, const std::vector<uint8_t>& blocks) {
    const error_summary error = summarise_errors(bc5_angular_errors(image, blocks.data()));
    state.counters["mean_deg"] = error.mean;
    state.counters["p999_deg"] = error.p999;
}

void save_dds(benchmark::State& state, const image_data& image) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "quillfen-dds-bench";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "composite.dds").string();
    for (auto _ : state) {
        const operation_result saved =
            save_image_utf8(image, path, save_format::dds, bench_workers());
        if (!saved) {
            state.SkipWithError(saved.reason.c_str());
            break;
        }
    }
    std::error_code ignored;
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path, ignored));
    std::filesystem::remove_all(folder, ignored);
}

void BM_save_dds(benchmark::State& state) {
    save_dds(state, composite_for(size_of(state), channels_of(state)));
}

void BM_save_dds16(benchmark::State& state) {
    save_dds(state, composite16_for(size_of(state), channels_of(state)));
}

void BM_bc5_level0_16(benchmark::State& state) {
    const image_data& image = composite16_for(size_of(state), channels_of(state));
    std::vector<uint8_t> blocks(bc5_level_bytes(image.width, image.height));
    for (auto _ : state) {
        compress_bc5(image, blocks.data(), bench_workers());
        benchmark::DoNotOptimize(blocks.data());
    }
    report_error(state, image, blocks);
    image_data narrowed = allocate_image(image.width, image.height, image.channels);
    const size_t count = image_byte_count(image.width, image.height, image.channels);
    for (size_t i = 0; i < count; ++i) narrowed.pixels[i] = rounded_to_byte(samples16(image)[i]);
    compress_bc5(narrowed, blocks.data(), bench_workers());
    const error_summary error = summarise_errors(bc5_angular_errors(image, blocks.data()));
    state.counters["narrowed_mean_deg"] = error.mean;
    state.counters["narrowed_p999_deg"] = error.p999;
}

void BM_encode_dds(benchmark::State& state) {
    const image_data& image = composite_for(size_of(state), channels_of(state));
    size_t file_bytes = 0;
    for (auto _ : state) {
        const std::string file = encode_dds(image, bench_workers());
        file_bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    if (file_bytes == 0) state.SkipWithError("the encoder failed");
}

void BM_bc5_level0(benchmark::State& state) {
    const image_data& image = composite_for(size_of(state), channels_of(state));
    std::vector<uint8_t> blocks(bc5_level_bytes(image.width, image.height));
    for (auto _ : state) {
        compress_bc5(image, blocks.data(), bench_workers());
        benchmark::DoNotOptimize(blocks.data());
    }
    report_error(state, image, blocks);
}

void BM_mip_chain(benchmark::State& state) {
    const image_data& image = composite_for(size_of(state), channels_of(state));
    for (auto _ : state) {
        image_data level;
        image_view above = image;
        while (above.width > 1 || above.height > 1) {
            level = next_mip_level(above, bench_workers());
            above = level;
        }
        benchmark::DoNotOptimize(level.pixels);
    }
}

void BM_stb_bc5_level0(benchmark::State& state) {
    const image_data& image = composite_for(size_of(state), channels_of(state));
    std::vector<uint8_t> blocks(bc5_level_bytes(image.width, image.height));
    for (auto _ : state) {
        compress_bc5_with_stb(image, blocks.data());
        benchmark::DoNotOptimize(blocks.data());
    }
    report_error(state, image, blocks);
}

const bool registered = [] {
    // Registered by name so that the whole save sits beside the other formats'.
    auto* save = benchmark::RegisterBenchmark("BM_save/dds", BM_save_dds);
    auto* memory = benchmark::RegisterBenchmark("BM_encode/dds", BM_encode_dds);
    auto* ours = benchmark::RegisterBenchmark("BM_bc5_level0", BM_bc5_level0);
    auto* stb = benchmark::RegisterBenchmark("BM_stb_bc5_level0", BM_stb_bc5_level0);
    auto* mips = benchmark::RegisterBenchmark("BM_mip_chain", BM_mip_chain);
    auto* save16 = benchmark::RegisterBenchmark("BM_save/dds16", BM_save_dds16);
    auto* ours16 = benchmark::RegisterBenchmark("BM_bc5_level0_16", BM_bc5_level0_16);
    for (auto* bench : {save, memory, ours, stb, mips, save16, ours16}) {
        for (int size : {1024, 4096}) bench->Args({size, 3});
        // Wall-clock time, which counts every thread.
        bench->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

}  // namespace
