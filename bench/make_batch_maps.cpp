// Draws pairs of normal maps for the batch benchmark: each base a field of
// smooth bumps, each detail a finer ripple, different for every pair and the
// same on every run.
//
//   make_batch_maps FOLDER COUNT SIZE
//
// writes FOLDER/base_NNN.png and FOLDER/detail_NNN.png (SIZE x SIZE, RGB) for
// NNN from 000 to COUNT - 1, on every core.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/image_data.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"

using namespace quillfen;

namespace {

// The tangent-space normal of the height field h(x, y) = amplitude *
// sin(x * fx + px) * sin(y * fy + py), as bytes.
image_data bumps(int size, double amplitude, double fx, double fy, double px, double py) {
    image_data map = allocate_image(size, size, 3);
    if (!has_image(map)) return map;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double sx = std::sin(x * fx + px), cx = std::cos(x * fx + px);
            const double sy = std::sin(y * fy + py), cy = std::cos(y * fy + py);
            const double dx = amplitude * fx * cx * sy, dy = amplitude * fy * sx * cy;
            const double length = std::sqrt(dx * dx + dy * dy + 1.0);
            const double normal[3] = {-dx / length, dy / length, 1.0 / length};
            uint8_t* pixel = map.pixels + (static_cast<size_t>(y) * size + x) * 3;
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<uint8_t>(std::lround((normal[c] * 0.5 + 0.5) * 255.0));
        }
    return map;
}

bool write_pair(const std::string& folder, int index, int size) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", index);
    const double step = 6.283185307179586 / size;
    const image_data base = bumps(size, size / 120.0, step * (3 + index % 5),
                                  step * (2 + index % 7), index * 0.37, index * 0.11);
    const image_data detail = bumps(size, size / 400.0, step * (41 + index % 13),
                                    step * (37 + index % 11), index * 0.53, index * 0.29);
    return has_image(base) && has_image(detail) &&
           save_image_utf8(base, folder + "/base_" + number + ".png", save_format::png,
                           usable_core_count()) &&
           save_image_utf8(detail, folder + "/detail_" + number + ".png", save_format::png,
                           usable_core_count());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_batch_maps FOLDER COUNT SIZE\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]), size = std::atoi(argv[3]);
    if (count < 1 || count > 100000 || size < 1 || size > 16384) {
        std::fprintf(stderr, "make_batch_maps: COUNT 1 to 100000, SIZE 1 to 16384\n");
        return 2;
    }
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const int thread_count =
        std::max(1, std::min<int>(count, static_cast<int>(std::thread::hardware_concurrency())));
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&] {
            for (int index; (index = next.fetch_add(1)) < count;)
                if (!write_pair(folder, index, size)) failed = true;
        });
    for (std::thread& thread : threads) thread.join();
    if (failed) std::fprintf(stderr, "make_batch_maps: could not write every map\n");
    return failed ? 1 : 0;
}
