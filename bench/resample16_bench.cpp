// What resampling 16-bit maps costs: ours against the stb resizer's uint16
// path (one thread) on 3-channel noise.
//   build/linux/bench/quillfen-bench --benchmark_filter=resample16 --threads 2
// <kind>/<size>: preview (size to 384), soften (size to size) and
// enlarge_half (size / 2 to size); BM_stb_... are the resizer's.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench/bench_threads.h"
#include "bench/save_images16.h"
#include "core/image_data.h"
#include "core/resampler16.h"
#include "tests/reference/stb_resampler16_reference.h"

using namespace quillfen;

namespace {

// The size alone is the key because the channel count and seed are fixed. Empty samples mark an
// image not made yet, so a failed allocation is tried again on the next call. References stay
// valid as sizes are added, since std::map doesn't move its entries.
const image16_data& noise_of(int size) {
    static std::map<int, image16_data> images;
    image16_data& image = images[size];
    if (image.samples.empty()) image = make_noise16(size, 3, 5);
    return image;
}

void resample_case(benchmark::State& state, int source_size, int size, bool with_stb) {
    const image16_data& source = noise_of(source_size);
    image16_data target = allocate_image16(size, size, 3);
    // Checked before the loop, so the timed part can use both images without testing them.
    if (source.samples.empty() || target.samples.empty()) {
        state.SkipWithError("the images could not be made");
        return;
    }
    for (auto _ : state) {
        if (with_stb) {
            const image16_data out = resample16_with_stb(source.view(), size, size);
            benchmark::DoNotOptimize(out.samples.data());
        } else {
            resample16_onto(source.view(), size, size, target.samples.data(), bench_workers());
            benchmark::DoNotOptimize(target.samples.data());
        }
    }
    // Items are target pixels, whatever the source size: preview/4096 counts 384 * 384 = 147,456
    // for each iteration.
    state.SetItemsProcessed(state.iterations() * int64_t{size} * size);
}

void register_resample16_benchmarks() {
    const struct {
        const char* kind;
        int (*source_size)(int);
        int (*size)(int);
    } kinds[] = {
        {"preview", [](int size) { return size; }, [](int) { return PREVIEW_SIZE; }},
        {"soften", [](int size) { return size; }, [](int size) { return size; }},
        {"enlarge_half", [](int size) { return size / 2; }, [](int size) { return size; }},
    };
    for (const auto& kind : kinds) {
        for (const bool with_stb : {false, true}) {
            const std::string name =
                std::string(with_stb ? "BM_stb_resample16_" : "BM_resample16_") + kind.kind;
            // The closure copies `kind` and `with_stb` because it runs after this function and its
            // table are gone. The copied function pointers stay valid, as they come from lambdas
            // that capture nothing.
            auto* bench = benchmark::RegisterBenchmark(
                name.c_str(), [kind, with_stb](benchmark::State& state) {
                    const int size = static_cast<int>(state.range(0));
                    resample_case(state, kind.source_size(size), kind.size(size), with_stb);
                });
            // Real time is used because the main thread's CPU time would leave out work done on
            // other threads.
            for (int size : {1024, 4096}) bench->Arg(size);
            bench->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
}

// Initialising this constant registers the cases before main runs; the comma operator drops the
// void result and yields true.
const bool registered = (register_resample16_benchmarks(), true);

}  // namespace
