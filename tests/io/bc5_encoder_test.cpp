// The BC5 encoder: its vector paths and threads against the one-sample code,
// byte for byte, and its blocks against stb_dxt's on the same pixels.
#include "io/encode/dds/bc5_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/parallel_bands.h"
#include "core/vector_extensions.h"
#include "io/decode/bc4_block.h"
#include "io/image_loading.h"
#include "tests/reference/stb_bc5_reference.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Checks compressed blocks at three strengths: equal bytes, squared or angular error no larger
// than a reference encoder's, and exact round trips. Generated images go into one shared list,
// which the byte test and the per-block error test both walk. The byte test ties every available
// path and thread count to the scalar output, so error measured on one path speaks for the others.
// The angular test builds its own list, because Z can only be rebuilt from real normals. The AVX2
// switch outlives a test, so the guard's destructor turns it on again however the test ends.
struct settings_restorer {
    ~settings_restorer() { allow_avx2(true); }
};

// Samples drawn from 0, 255 and a narrow band around a random middle: the
// blocks where the six-value kind with its 0 and 255 can win.
image_data make_extremes(int width, int height, int channels, uint32_t seed) {
    image_data image = allocate_image(width, height, channels);
    std::mt19937 random(seed);
    const size_t count = image_byte_count(width, height, channels);
    for (size_t i = 0; i < count; ++i) {
        // One draw in eight gives 0 and one gives 255, so a block of 16 samples holds about two of
        // each. The other six cases draw again and land in 100 to 139.
        const uint32_t r = random() % 8;
        image.pixels[i] = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(100 + random() % 40);
    }
    return image;
}

// Random unit normals facing out of the surface (z >= 0), written as the blend
// writes bytes: noise that is still a normal map, so that Z rebuilt from X and
// Y means something.
image_data make_noise_normals(int width, int height, uint32_t seed) {
    image_data image = allocate_image(width, height, 3);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (size_t i = 0; i < image_byte_count(width, height, 1); ++i) {
        double x = 0, y = 0;
        // Draws again until the pair lies in the unit disc, since a pair outside it has no real Z.
        // About 78 in 100 pairs are kept.
        do {
            x = unit(random);
            y = unit(random);
        } while (x * x + y * y > 1.0);
        const double z = std::sqrt(1.0 - x * x - y * y);
        const double v[3] = {x, y, z};
        // The cast truncates: a component of 0 becomes 127.5 and is stored as 127, while 1 becomes
        // 255. As z is not negative, the third byte stays at 127 or above.
        for (int k = 0; k < 3; ++k)
            image.pixels[3 * i + k] = static_cast<uint8_t>((v[k] * 0.5 + 0.5) * 255.0);
    }
    return image;
}

// Every block's samples drawn from a range of its own: one value, ranges
// narrower and wider than 16 (where the inset pair applies), and sometimes 0
// or 255 beside them (where the six-value kind may win), so that the blocks
// side by side in the vector lanes take different pairs.
image_data make_mixed_blocks(int width, int height, int channels, uint32_t seed) {
    image_data image = allocate_image(width, height, channels);
    std::mt19937 random(seed);
    const int ranges[] = {0, 1, 2, 7, 15, 16, 17, 40, 120, 255};
    // Rounds up so that a partial block at the right or bottom edge gets its own range too: a
    // width of 17 gives 5 blocks, the last one pixel wide.
    const int blocks_wide = (width + 3) / 4;
    const int blocks_high = (height + 3) / 4;
    for (int by = 0; by < blocks_high; ++by) {
        for (int bx = 0; bx < blocks_wide; ++bx) {
            // Each channel draws its own range, so the X and Y halves of one block can need
            // different endpoint pairs as well.
            for (int k = 0; k < channels; ++k) {
                const int range = ranges[random() % std::size(ranges)];
                // Keeps low + range within a byte: a range of 120 allows a low of 0 to 135, hence
                // 255 at most. A range of 255 leaves 0 as the one choice, and the modulus never
                // reaches zero.
                const int low = static_cast<int>(random() % (256 - range));
                const bool extremes = random() % 4 == 0;
                for (int y = by * 4; y < std::min(height, by * 4 + 4); ++y) {
                    for (int x = bx * 4; x < std::min(width, bx * 4 + 4); ++x) {
                        const uint32_t r = random();
                        int value = low + static_cast<int>(r % (range + 1));
                        // Higher bits of the same draw decide whether the sample is replaced,
                        // about one in five in such a block, and by which extreme.
                        if (extremes && (r >> 16) % 5 == 0) value = (r >> 20) % 2 == 0 ? 0 : 255;
                        image.pixels[(static_cast<size_t>(y) * width + x) * channels + k] =
                            static_cast<uint8_t>(value);
                    }
                }
            }
        }
    }
    return image;
}

struct named_image {
    std::string name;
    image_data image;
};

std::vector<named_image> test_images() {
    std::vector<named_image> images;
    const int sizes[][2] = {{1, 1}, {3, 5}, {4, 4}, {17, 9}, {64, 37}, {130, 66}};
    // Raised before each image, so no two share a seed. Adding a size or a pattern in the middle
    // shifts the seeds, and so the pixels, of the random images after it.
    uint32_t seed = 1;
    for (const auto& size : sizes) {
        for (int channels : {3, 4}) {
            for (image_pattern pattern :
                 {image_pattern::noise, image_pattern::gradient, image_pattern::sphere}) {
                images.push_back(
                    {std::string(pattern_name(pattern)) + " " + std::to_string(size[0]) + "x" +
                         std::to_string(size[1]) + "x" + std::to_string(channels),
                     make_patterned_image(pattern, size[0], size[1], channels, ++seed)});
            }
            images.push_back({"extremes " + std::to_string(size[0]) + "x" + std::to_string(size[1]),
                              make_extremes(size[0], size[1], channels, ++seed)});
        }
    }
    // Wide enough for several runs of blocks side by side, and ragged at the
    // right and bottom edges.
    const int wide_sizes[][2] = {{64, 4}, {130, 66}, {257, 23}, {513, 41}};
    // A width of 513 makes 129 blocks in a row, the last holding a single column of pixels, and a
    // height of 41 makes 11 block rows, the last holding a single row.
    for (const auto& size : wide_sizes) {
        for (int channels : {3, 4}) {
            images.push_back({"mixed blocks " + std::to_string(size[0]) + "x" +
                                  std::to_string(size[1]) + "x" + std::to_string(channels),
                              make_mixed_blocks(size[0], size[1], channels, ++seed)});
            images.push_back(
                {"noise " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" +
                     std::to_string(channels),
                 make_patterned_image(image_pattern::noise, size[0], size[1], channels, ++seed)});
        }
    }
    return images;
}

// Compresses all block rows in one call on the path named by the caller, while compress_bc5 takes
// a thread count and no path.
std::vector<uint8_t> blocks_of(image_view image, bc5_path path) {
    std::vector<uint8_t> out(bc5_level_bytes(image.width, image.height));
    compress_bc5_rows(image, 0, (image.height + 3) / 4, out.data(), path);
    return out;
}

TEST(Bc5Encoder, VectorPathsAndThreadsGiveTheOneSampleBytes) {
    settings_restorer restore;
    for (const named_image& test : test_images()) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8_t> scalar = blocks_of(test.image, bc5_path::scalar);
        for (bc5_path path : {bc5_path::sse2, bc5_path::avx2}) {
            // A path this processor lacks is passed over, so a pass on such a machine says nothing
            // about that path.
            if (!bc5_path_available(path)) continue;
            EXPECT_EQ(blocks_of(test.image, path), scalar)
                << (path == bc5_path::avx2 ? "AVX2" : "SSE2");
        }
        for (int threads : {1, 3, 8}) {
            for (bool avx2 : {false, true}) {
                allow_avx2(avx2);
                // A fresh, zeroed buffer for each run: a block the threads left unwritten cannot
                // match by holding the previous run's bytes.
                std::vector<uint8_t> threaded(scalar.size());
                compress_bc5(test.image, threaded.data(), threads);
                EXPECT_EQ(threaded, scalar) << threads << " threads, AVX2 allowed " << avx2;
            }
        }
    }
}

TEST(Bc5Encoder, NoBlockIsWorseThanStbDxts) {
    std::vector<named_image> images = test_images();
    for (const char* name : {"base_map.png", "detail_map.png"}) {
        loaded_image sample = load_image_utf8(std::string(QUILLFEN_SAMPLES_FOLDER "/") + name);
        ASSERT_TRUE(sample.result.ok()) << name << ": " << sample.result.reason;
        images.push_back({name, std::move(sample.image)});
    }
    for (const named_image& test : images) {
        SCOPED_TRACE(test.name);
        const image_view image = test.image;
        // The scalar path is enough here, as the test above holds the other paths to the same
        // bytes.
        const std::vector<uint8_t> ours = blocks_of(image, bc5_path::scalar);
        std::vector<uint8_t> stb(ours.size());
        compress_bc5_with_stb(image, stb.data());
        const int32_t wide = (image.width + 3) / 4;
        const int32_t high = (image.height + 3) / 4;
        uint64_t our_total = 0;
        uint64_t stb_total = 0;
        int worse = 0;
        for (int32_t by = 0; by < high; ++by) {
            for (int32_t bx = 0; bx < wide; ++bx) {
                uint8_t x[16];
                uint8_t y[16];
                block_samples(image, bx, by, x, y);
                // A BC5 block takes 16 bytes, 8 for each channel, stored row by row. In a 17x9
                // image, 5 blocks wide, block (2, 1) starts at (1 * 5 + 2) * 16 = 112.
                const size_t at = (static_cast<size_t>(by) * wide + bx) * 16;
                const uint64_t our_error = bc5_block_error(ours.data() + at, x, y);
                const uint64_t stb_error = bc5_block_error(stb.data() + at, x, y);
                our_total += our_error;
                stb_total += stb_error;
                // Counts every worse block but describes the first three only, so a broad
                // regression does not flood the log. The increment must stay behind the
                // comparison, or better blocks would count too.
                if (our_error > stb_error && ++worse <= 3)
                    ADD_FAILURE() << "block " << bx << ", " << by << ": " << our_error
                                  << " against stb's " << stb_error;
            }
        }
        EXPECT_EQ(worse, 0);
        EXPECT_LE(our_total, stb_total);
    }
}

TEST(Bc5Encoder, AngularErrorIsNoWorseThanStbDxts) {
    std::vector<named_image> images;
    for (const char* name : {"base_map.png", "detail_map.png"}) {
        loaded_image sample = load_image_utf8(std::string(QUILLFEN_SAMPLES_FOLDER "/") + name);
        ASSERT_TRUE(sample.result.ok()) << name << ": " << sample.result.reason;
        images.push_back({name, std::move(sample.image)});
    }
    loaded_image composite = load_image_utf8(QUILLFEN_SAMPLE_COMPOSITE);
    ASSERT_TRUE(composite.result.ok()) << composite.result.reason;
    images.push_back({"sample composite", std::move(composite.image)});
    images.push_back(
        {"sphere of odd size", make_patterned_image(image_pattern::sphere, 333, 517, 3, 7)});
    // The extremes and mixed blocks of the shared list are left out of this test: their X and Y
    // need not fit in a unit vector, so an angle would mean little.
    images.push_back({"noise normals", make_noise_normals(256, 256, 8)});
    for (const named_image& test : images) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8_t> ours = blocks_of(test.image, bc5_path_in_use());
        std::vector<uint8_t> stb(ours.size());
        compress_bc5_with_stb(test.image, stb.data());
        const error_summary our_error =
            summarise_errors(bc5_angular_errors(test.image, ours.data()));
        const error_summary stb_error =
            summarise_errors(bc5_angular_errors(test.image, stb.data()));
        // Both the mean and the tail are compared, since a few badly bent normals hardly move the
        // mean. These do not stop the test, so the figures below are printed for a failing image
        // too.
        EXPECT_LE(our_error.mean, stb_error.mean);
        EXPECT_LE(our_error.p999, stb_error.p999);
        std::printf("%-20s mean %.4f (stb %.4f) degrees, 99.9th percentile %.3f (stb %.3f)\n",
                    test.name.c_str(), our_error.mean, stb_error.mean, our_error.p999,
                    stb_error.p999);
    }
}

// Blocks whose best encoding is known.
TEST(Bc5Encoder, ExactBlocksDecodeExactly) {
    struct block_case {
        const char* name;
        uint8_t samples[16];
    };
    // Each case suits a BC4 palette without rounding. One or two values are the endpoints
    // themselves. 0 to 49 in steps of 7 fills the eight-value kind, whose inner values lie at
    // sevenths. 100 to 125 in steps of 5 fills the six-value kind, which divides by fifths and
    // adds 0 and 255; eight values spread from 0 to 255 would miss them.
    const block_case cases[] = {
        {"one value", {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}},
        {"two values", {10, 200, 10, 200, 200, 10, 200, 10, 10, 10, 200, 200, 10, 10, 10, 200}},
        {"eight steps", {0, 7, 14, 21, 28, 35, 42, 49, 49, 42, 35, 28, 21, 14, 7, 0}},
        {"0, 255 and six steps",
         {0, 255, 100, 105, 110, 115, 120, 125, 0, 255, 0, 255, 100, 125, 110, 115}},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t block[8];
        encode_bc4_block(c.samples, block);
        uint8_t decoded[16];
        decode_bc4_block(block, decoded);
        // No tolerance is allowed: a single poor endpoint or index choice shows as a wrong pixel.
        for (int p = 0; p < 16; ++p) EXPECT_EQ(decoded[p], c.samples[p]) << "pixel " << p;
    }
}

}  // namespace
