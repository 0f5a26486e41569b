// What a slider notification and a newly loaded map cost, against the plain
// composition, and the parts they are made of.
//   build/linux/bench/quillfen-bench --benchmark_filter=/4096/ --threads 2
//   build/linux/bench/quillfen-bench --session 8192   (peak memory of a session)
// Cases are <name>/<size>/<channels>: square maps of that size; for the load
// case the foreground is half the size, as when a 2K detail goes over a 4K base.
// Names ending in 16 are of 16-bit maps composed at 16 bits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_threads.h"
#include "bench/save_images.h"
#include "bench/save_images16.h"
#include "core/blend_options.h"
#include "core/composition.h"
#include "core/compositor.h"
#include "core/lit_preview.h"
#include "core/normal_blend.h"
#include "core/resampler.h"
#include "core/vector_extensions.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/stb_resampler_reference.h"
#include "tests/reference/straightforward_blend.h"
#include "tests/reference/straightforward_composition.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

using namespace quillfen;

namespace {

// The threads the benchmarks' whole-image work may use: --threads, else every
// usable core.
int workers = usable_core_count();

// A noise map of `depth` bits a sample.
image_data make_noise_at(int size, int channels, uint32_t seed, int depth) {
    if (depth == 8) return make_noise(size, size, channels, seed);
    const image16_data wide = make_noise16(size, channels, seed);
    image_data map = allocate_image(size, size, channels, 16);
    if (has_image(map))
        std::memcpy(map.pixels, wide.samples.data(), wide.samples.size() * sizeof(uint16_t));
    return map;
}

struct map_pair {
    image_data background;
    image_data foreground;
    map_pair(int size, int foreground_size, int channels, uint32_t seed = 1, int depth = 8)
        : background(make_noise_at(size, channels, seed, depth)),
          foreground(make_noise_at(foreground_size, channels, seed + 1, depth)) {}
};

int size_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
int channels_of(const benchmark::State& state) { return static_cast<int>(state.range(1)); }

void count_pixels(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t{size_of(state)} * size_of(state));
}

// Positions that differ from one iteration to the next, as under a drag.
int position_for(int64_t iteration) { return 64 + static_cast<int>(iteration % 128); }

// The plain composition: the stb resizer, the one-pixel-at-a-time blend, nothing kept.
void BM_straightforward_rebuild(benchmark::State& state) {
    map_pair maps(size_of(state), size_of(state), channels_of(state));
    int64_t iteration = 0;
    for (auto _ : state) {
        composition result =
            compose_straightforward(maps.background, maps.foreground, position_for(iteration++));
        benchmark::DoNotOptimize(result.composite.pixels);
    }
    count_pixels(state);
}

// One slider notification once the maps are loaded, as the window runs it;
// of 8-bit maps, and of 16-bit maps composed at 16 bits.
void slider_rebuild(benchmark::State& state, int depth) {
    map_pair maps(size_of(state), size_of(state), channels_of(state), 1, depth);
    compositor composer(compositor_use::slider, workers);
    set_background(composer, maps.background);
    set_foreground(composer, maps.foreground);
    // The blocks exist from the load on.
    if (!set_position(composer, 1).result) {
        state.SkipWithError("the maps could not be composed");
        return;
    }
    int64_t iteration = 0;
    for (auto _ : state) {
        set_position(composer, position_for(iteration++));
        benchmark::ClobberMemory();
    }
    state.counters["kept_bytes_per_pixel"] = keeps_rotation(composer) ? 24.0 : 0.0;
    count_pixels(state);
}

// The same with a blend method (core/blend_options.h, in the order of
// all_blend_methods) and with or without a grey mask of the maps' size:
// BM_slider_rebuild_with/<size>/<channels>/<method>/<mask>; of 8-bit maps
// and mask, and of 16-bit ones composed at 16 bits (BM_slider_rebuild16_with).
void slider_rebuild_with(benchmark::State& state, int depth) {
    map_pair maps(size_of(state), size_of(state), channels_of(state), 1, depth);
    const image_data mask = make_noise_at(size_of(state), 1, 7, depth);
    blend_options options;
    options.method = all_blend_methods[state.range(2)];
    if (state.range(3) != 0) options.mask = mask;
    compositor composer(compositor_use::slider, workers);
    set_background(composer, maps.background);
    set_foreground(composer, maps.foreground);
    if (!set_blend_options(composer, options).result || !set_position(composer, 1).result) {
        state.SkipWithError("the maps could not be composed");
        return;
    }
    int64_t iteration = 0;
    for (auto _ : state) {
        set_position(composer, position_for(iteration++));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(blend_method_name(options.method)) +
                   (state.range(3) != 0 ? ", mask" : ""));
    count_pixels(state);
}
void BM_slider_rebuild_with(benchmark::State& state) { slider_rebuild_with(state, 8); }
void BM_slider_rebuild16_with(benchmark::State& state) { slider_rebuild_with(state, 16); }
void BM_slider_rebuild(benchmark::State& state) { slider_rebuild(state, 8); }
void BM_slider_rebuild16(benchmark::State& state) { slider_rebuild(state, 16); }

// What a newly loaded map sets off (decoding aside): preparing both maps, the
// foreground enlarged from half the size, and the first composite, over the
// blocks kept for the maps before it (of the same sizes).
void BM_load_rebuild(benchmark::State& state) {
    map_pair maps(size_of(state), size_of(state) / 2, channels_of(state));
    compositor composer(compositor_use::slider, workers);
    {
        // The maps loaded before these: their blocks are what a new map reuses.
        map_pair earlier(size_of(state), size_of(state) / 2, channels_of(state), 3);
        set_background(composer, earlier.background);
        set_foreground(composer, earlier.foreground);
        if (!set_position(composer, 100).result) {
            state.SkipWithError("the earlier maps could not be composed");
            return;
        }
    }
    for (auto _ : state) {
        set_background(composer, maps.background);
        set_foreground(composer, maps.foreground);
        set_position(composer, 200);
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}

// The same for a first map, or one of another size: nothing kept from before,
// so every block is fresh memory.
void first_load_rebuild(benchmark::State& state, int depth) {
    map_pair maps(size_of(state), size_of(state) / 2, channels_of(state), 1, depth);
    for (auto _ : state) {
        std::optional<compositor> composer(std::in_place, compositor_use::slider, workers);
        set_background(*composer, maps.background);
        set_foreground(*composer, maps.foreground);
        set_position(*composer, 200);
        benchmark::ClobberMemory();
        state.PauseTiming();
        composer.reset();
        state.ResumeTiming();
    }
    count_pixels(state);
}

void BM_first_load_rebuild(benchmark::State& state) { first_load_rebuild(state, 8); }
void BM_first_load_rebuild16(benchmark::State& state) { first_load_rebuild(state, 16); }

// The blend as a slider notification runs it: from the kept rotation.
void BM_blend(benchmark::State& state) {
    map_pair maps(size_of(state), size_of(state), channels_of(state));
    std::vector<double> rotated(static_cast<size_t>(size_of(state)) * size_of(state) * 3);
    rotate_detail(maps.background, maps.foreground.pixels, channels_of(state), rotated.data(),
                  workers);
    image_data composite = allocate_image(size_of(state), size_of(state), channels_of(state));
    int64_t iteration = 0;
    for (auto _ : state) {
        blend_rotated(maps.background, rotated.data(),
                      level_from_position(position_for(iteration++)), composite, workers);
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}

// The whole blend in one go (used when the rotation cannot be kept, and by the
// compose tool), and the blend written out one pixel at a time.
void full_blend(benchmark::State& state, bool straightforward) {
    map_pair maps(size_of(state), size_of(state), channels_of(state));
    image_data base = allocate_image(size_of(state), size_of(state), channels_of(state));
    const size_t bytes = image_byte_count(base.width, base.height, base.channels);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(base.pixels, maps.background.pixels, bytes);
        state.ResumeTiming();
        if (straightforward)
            blend_normals_straightforward(base, maps.foreground.pixels, 0.75f, channels_of(state));
        else
            blend_normals(base, maps.foreground.pixels, 0.75f, channels_of(state), workers);
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}

void BM_full_blend(benchmark::State& state) { full_blend(state, false); }
void BM_straightforward_blend(benchmark::State& state) { full_blend(state, true); }

// The composite's preview, planned once as a slider notification has it.
void BM_preview(benchmark::State& state) {
    map_pair maps(size_of(state), 1, channels_of(state));
    resampling_plan plan;
    plan_resampling(size_of(state), size_of(state), channels_of(state), PREVIEW_SIZE, PREVIEW_SIZE,
                    workers, plan);
    image_data preview = allocate_image(PREVIEW_SIZE, PREVIEW_SIZE, channels_of(state));
    for (auto _ : state) {
        run_resampling(plan, maps.background, preview);
        swap_red_blue(preview);
        benchmark::ClobberMemory();
    }
    count_pixels(state);
}

// A preview shaded for the lit view, as a slider move in the lit view has it.
void BM_lit_preview(benchmark::State& state) {
    const image_data preview =
        make_noise(PREVIEW_SIZE, PREVIEW_SIZE, static_cast<int>(state.range(0)), 5);
    image_data grey = allocate_image(PREVIEW_SIZE, PREVIEW_SIZE, 4);
    for (auto _ : state) {
        shade_lit(preview, sample_order::bgr, false, default_light(), workers, grey);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PREVIEW_SIZE * PREVIEW_SIZE);
}

// The same preview from the stb resizer.
void BM_stb_preview(benchmark::State& state) {
    map_pair maps(size_of(state), 1, channels_of(state));
    for (auto _ : state) {
        image_data preview = resample_with_stb(maps.background, PREVIEW_SIZE, PREVIEW_SIZE);
        swap_red_blue(preview);
        benchmark::DoNotOptimize(preview.pixels);
    }
    count_pixels(state);
}

// The softening of the background (same size) and the fitting of a half-size
// foreground, ours and stb's.
void resample_case(benchmark::State& state, int source_size, bool with_stb) {
    map_pair maps(source_size, 1, channels_of(state));
    const int size = size_of(state);
    image_data target = allocate_image(size, size, channels_of(state));
    for (auto _ : state) {
        if (with_stb) {
            image_data out = resample_with_stb(maps.background, size, size);
            benchmark::DoNotOptimize(out.pixels);
        } else {
            resample_onto(maps.background, target, workers);
            benchmark::ClobberMemory();
        }
    }
    count_pixels(state);
}

void BM_soften(benchmark::State& state) { resample_case(state, size_of(state), false); }
void BM_stb_soften(benchmark::State& state) { resample_case(state, size_of(state), true); }
void BM_enlarge_half(benchmark::State& state) { resample_case(state, size_of(state) / 2, false); }
void BM_stb_enlarge_half(benchmark::State& state) {
    resample_case(state, size_of(state) / 2, true);
}

// An odd shape: a column one pixel wide resampled to a row one pixel high of
// the same length, as when such a foreground is fitted to such a background.
// The one output row sums every row of the column, each enlarged to the row's
// length; ours and stb's.
void column_to_row(benchmark::State& state, bool with_stb) {
    const int size = size_of(state);
    image_data column = make_noise(1, size, channels_of(state), 5);
    image_data row = allocate_image(size, 1, channels_of(state));
    for (auto _ : state) {
        if (with_stb) {
            image_data out = resample_with_stb(column, size, 1);
            benchmark::DoNotOptimize(out.pixels);
        } else {
            resample_onto(column, row, workers);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t{size});
}

void BM_column_to_row(benchmark::State& state) { column_to_row(state, false); }
void BM_stb_column_to_row(benchmark::State& state) { column_to_row(state, true); }

void odd_sizes(benchmark::internal::Benchmark* bench) {
    for (int size : {4096, 16000}) bench->Args({size, 3});
    bench->Unit(benchmark::kMillisecond);
}

void every_method(benchmark::internal::Benchmark* bench) {
    for (int size : {1024, 4096})
        for (int channels : {3, 4})
            for (int method = 0; method < 5; ++method)
                for (int mask : {0, 1}) bench->Args({size, channels, method, mask});
    bench->Unit(benchmark::kMillisecond);
}

void every_size(benchmark::internal::Benchmark* bench) {
    for (int size : {1024, 2048, 4096, 8192})
        for (int channels : {3, 4}) bench->Args({size, channels});
    // The "Time" column is wall-clock time, which counts every thread.
    bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_straightforward_rebuild)->Apply(every_size);
BENCHMARK(BM_slider_rebuild)->Apply(every_size);
BENCHMARK(BM_slider_rebuild_with)->Apply(every_method);
BENCHMARK(BM_slider_rebuild16)->Apply(every_size);
BENCHMARK(BM_slider_rebuild16_with)->Apply(every_method);
BENCHMARK(BM_load_rebuild)->Apply(every_size);
BENCHMARK(BM_first_load_rebuild)->Apply(every_size);
BENCHMARK(BM_first_load_rebuild16)->Apply(every_size);
BENCHMARK(BM_blend)->Apply(every_size);
BENCHMARK(BM_full_blend)->Apply(every_size);
BENCHMARK(BM_straightforward_blend)->Apply(every_size);
BENCHMARK(BM_preview)->Apply(every_size);
BENCHMARK(BM_stb_preview)->Apply(every_size);
BENCHMARK(BM_lit_preview)->ArgName("channels")->Arg(3)->Arg(4);
BENCHMARK(BM_soften)->Apply(every_size);
BENCHMARK(BM_stb_soften)->Apply(every_size);
BENCHMARK(BM_enlarge_half)->Apply(every_size);
BENCHMARK(BM_stb_enlarge_half)->Apply(every_size);
BENCHMARK(BM_column_to_row)->Apply(odd_sizes);
BENCHMARK(BM_stb_column_to_row)->Apply(odd_sizes);

// A window session's core work at one size, four channels: both maps loaded,
// prepared, and a drag of slider notifications; then the peak resident memory.
int run_session(int size) {
    map_pair maps(size, size, 4);
    compositor composer(compositor_use::slider, workers);
    set_background(composer, maps.background);
    set_foreground(composer, maps.foreground);
    for (int position = 256; position >= 0; position -= 32) {
        if (!set_position(composer, position).result) {
            std::fprintf(stderr, "the maps could not be composed\n");
            return 1;
        }
    }
    const bool rotation_kept = keeps_rotation(composer);
#if defined(__linux__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("session %d x %d, 4 channels, rotation %s: peak resident memory %.0f MiB\n", size,
                size, rotation_kept ? "kept" : "not kept", usage.ru_maxrss / 1024.0);
#else
    std::printf("session %d x %d done (peak memory is reported on Linux only)\n", size, size);
#endif
    return 0;
}

// The compositions' count and the encoders' count (0: every usable core).
void use_threads(int count) { workers = count > 0 ? count : usable_core_count(); }

}  // namespace

int bench_workers() { return workers; }

int main(int argc, char** argv) {
    // Our own options first; the rest are Google Benchmark's.
    std::vector<char*> remaining;
    int session = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--threads" || argument == "--session") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            if (argument == "--threads")
                use_threads(value);
            else
                session = value;
        } else if (argument.rfind("--threads=", 0) == 0) {
            use_threads(std::atoi(argument.c_str() + 10));
        } else {
            remaining.push_back(argv[i]);
        }
    }
    if (session > 0) return run_session(session);

    int remaining_count = static_cast<int>(remaining.size());
    benchmark::Initialize(&remaining_count, remaining.data());
    if (benchmark::ReportUnrecognizedArguments(remaining_count, remaining.data())) return 1;
    benchmark::AddCustomContext("threads", std::to_string(workers));
    benchmark::AddCustomContext("avx2", avx2_in_use() ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
