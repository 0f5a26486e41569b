// Cost of one slider notification's rebuild at 1K, 4K and 8K, and of its parts.
//   build/linux/bench/compose_benchmark --benchmark_filter=4096
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "core/composition.h"
#include "core/normal_blend.h"

namespace {

// The generator wraps modulo 2^32, so a given seed yields the same pixels on every run. Only the
// top byte of the state is kept, because the low bits of such a generator repeat after short
// periods. With seed 1 the first state is 1015568748, whose top byte is 60.
image_data noise_image(int size, int channels, uint32_t seed) {
    image_data image = allocate_image(size, size, channels);
    const size_t count = image_byte_count(size, size, channels);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

// Call it after the timing loop, when the iteration count is final. Ten iterations at 4096 count
// as 167,772,160 pixels.
void set_pixels_processed(benchmark::State& state, int size) {
    state.SetItemsProcessed(state.iterations() * int64_t{size} * size);
}

void BM_Compose(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    // Different seeds keep the two maps from being identical.
    image_data background = noise_image(size, 3, 1);
    image_data foreground = noise_image(size, 3, 2);
    for (auto _ : state) {
        composition result = compose(background, foreground, 200);
        benchmark::DoNotOptimize(result.composite.pixels);
        // Released inside the loop, so the time includes freeing the result, and results don't
        // pile up across iterations.
        release_composition(result);
    }
    set_pixels_processed(state, size);
    release_image(background);
    release_image(foreground);
}

void BM_BlendNormals(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    image_data base = noise_image(size, 3, 3);
    image_data detail = noise_image(size, 3, 4);
    for (auto _ : state) {
        blend_normals(base, detail.pixels, 0.75f, 3);
        // With no returned value to hold on to, this makes the compiler treat the blend's pixel
        // writes as observed.
        benchmark::ClobberMemory();
    }
    set_pixels_processed(state, size);
    release_image(base);
    release_image(detail);
}

void BM_ResampleSameSize(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    image_data source = noise_image(size, 3, 5);
    for (auto _ : state) {
        image_data out = resample_into(source, size, size);
        benchmark::DoNotOptimize(out.pixels);
        release_image(out);
    }
    set_pixels_processed(state, size);
    release_image(source);
}

void BM_MakePreview(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    image_data source = noise_image(size, 3, 6);
    for (auto _ : state) {
        image_data preview = make_preview(source);
        benchmark::DoNotOptimize(preview.pixels);
        release_image(preview);
    }
    // The rate counts source pixels, not those of the preview.
    set_pixels_processed(state, size);
    release_image(source);
}

}  // namespace

// Each argument reaches the function as state.range(0), the side of a square map; at 8192 one
// three-channel map takes 192 MiB.
BENCHMARK(BM_Compose)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendNormals)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleSameSize)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakePreview)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
