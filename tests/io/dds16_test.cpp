// BC5 DDS files of 16-bit composites: the 16-bit block search judged by the
// decoder against the 16-bit samples and against the blocks of the samples
// narrowed to 8 bits, the image loop on every path and thread count against
// one block at a time, the 16-bit mip chain against the plain one, the whole
// file, and the angular error against BC5 of the narrowed composite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/composition.h"
#include "core/normal_mip.h"
#include "core/vector_extensions.h"
#include "io/decode/bc4_block.h"
#include "io/encode/dds/bc5_encoder.h"
#include "io/encode/dds/dds_encoder.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/stb_bc5_reference.h"
#include "tests/reference/straightforward_mip.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

struct settings_restorer {
    ~settings_restorer() { allow_avx2(true); }
};

// The distance of a 16-bit sample to a block value given as 35 times its 8-bit
// value, in 35ths of a 16-bit step: |35 * s - 257 * value|.
int64_t distance35(uint16_t sample, int32_t value_x35) {
    const int64_t d = 35 * int64_t{sample} - 257 * int64_t{value_x35};
    return d < 0 ? -d : d;
}

// The squared error of a decoded BC4 block against 16-bit samples, by the decoder.
uint64_t decoded_error16(const uint8_t block[8], const uint16_t samples[16]) {
    int32_t decoded[16];
    decode_bc4_block_x35(block, decoded);
    uint64_t sum = 0;
    for (int p = 0; p < 16; ++p) {
        const int64_t d = distance35(samples[p], decoded[p]);
        sum += static_cast<uint64_t>(d * d);
    }
    return sum;
}

// Blocks of 16-bit samples of every kind the search meets: noise over the
// whole range, ranges of a few bytes' steps and within one, one value (on a
// byte's multiple of 257 and between), smooth ramps, and samples at and near
// 0 and 65535 beside others.
std::vector<std::vector<uint16_t>> test_blocks() {
    std::vector<std::vector<uint16_t>> blocks;
    std::mt19937 random(11);
    const int ranges[] = {0, 1, 40, 256, 257, 600, 2000, 4112, 20000, 65535};
    for (int n = 0; n < 6000; ++n) {
        std::vector<uint16_t> block(16);
        const int range = ranges[random() % std::size(ranges)];
        const int low = static_cast<int>(random() % (65536 - range));
        const int kind = static_cast<int>(random() % 5);
        for (int p = 0; p < 16; ++p) {
            int value = low + static_cast<int>(random() % (range + 1));
            if (kind == 1) value = low + range * p / 15;  // a ramp
            if (kind == 2) value = low;                   // one value
            if (kind == 3) value = static_cast<int>(random() % 256) * 257;
            if (kind == 4 && random() % 4 == 0) {
                const int ends[] = {0, 65535, 60, 65470};
                value = ends[random() % 4];
            }
            block[p] = static_cast<uint16_t>(value);
        }
        blocks.push_back(block);
    }
    return blocks;
}

TEST(Bc4Block16, IndicesAreNearestAndNoBlockIsWorseThanTheNarrowedOne) {
    uint64_t ours_total = 0;
    uint64_t narrowed_total = 0;
    int worse = 0;
    for (const std::vector<uint16_t>& samples : test_blocks()) {
        uint8_t block[8];
        encode_bc4_block16(samples.data(), block);
        const uint64_t error = decoded_error16(block, samples.data());
        EXPECT_EQ(error, bc4_block_error16(samples.data(), block[0], block[1], nullptr));
        // Every sample decodes to a value of the block nearest to it.
        int32_t values[8];
        bc4_values_x35(block[0], block[1], values);
        int32_t decoded[16];
        decode_bc4_block_x35(block, decoded);
        for (int p = 0; p < 16; ++p) {
            int64_t nearest = INT64_MAX;
            for (int32_t value : values) nearest = std::min(nearest, distance35(samples[p], value));
            ASSERT_EQ(distance35(samples[p], decoded[p]), nearest) << "sample " << p;
        }
        // The 8-bit search on the samples' nearest bytes, judged against the
        // 16-bit samples.
        uint8_t narrowed[16];
        for (int p = 0; p < 16; ++p) narrowed[p] = rounded_to_byte(samples[p]);
        uint8_t narrowed_block[8];
        encode_bc4_block(narrowed, narrowed_block);
        const uint64_t narrowed_error = decoded_error16(narrowed_block, samples.data());
        if (error > narrowed_error && ++worse <= 3)
            ADD_FAILURE() << "error " << error << " against the narrowed block's "
                          << narrowed_error;
        ours_total += error;
        narrowed_total += narrowed_error;
    }
    EXPECT_EQ(worse, 0);
    EXPECT_LT(ours_total, narrowed_total);
}

// Blocks whose best encoding is known, or bounded.
TEST(Bc4Block16, KnownBlocks) {
    struct block_case {
        const char* name;
        std::vector<uint16_t> samples;
        uint64_t most_error;  // in 35ths of a 16-bit step, squared and summed
    };
    std::vector<uint16_t> ramp(16);
    for (int p = 0; p < 16; ++p) ramp[p] = static_cast<uint16_t>(25700 + 17 * p);
    // The eight values of endpoints 101 and 100, in 16-bit samples as near as they go.
    std::vector<uint16_t> sevenths(16);
    for (int p = 0; p < 16; ++p) sevenths[p] = static_cast<uint16_t>((257 * (700 + p % 8) + 3) / 7);
    const block_case cases[] = {
        {"a byte's value", std::vector<uint16_t>(16, 200 * 257), 0},
        {"0 and 65535",
         {0, 65535, 0, 65535, 65535, 0, 65535, 0, 0, 0, 0, 0, 65535, 65535, 0, 0},
         0},
        // Halfway between bytes 100 and 101: a value a seventh of a byte away
        // at most, 18.4 steps (the nearest bytes are 128.5 away).
        {"between two bytes", std::vector<uint16_t>(16, 25828), 16 * 35 * 35 * 19 * 19},
        // A ramp over less than one byte's step.
        {"a ramp within a byte", ramp, 16 * 35 * 35 * 19 * 19},
        {"the sevenths of one step", sevenths, 16 * 18 * 18},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t block[8];
        encode_bc4_block16(c.samples.data(), block);
        EXPECT_LE(decoded_error16(block, c.samples.data()), c.most_error);
    }
}

// The blocks of a 16-bit image one at a time, edge pixels repeated: what the
// image loop must give on every path and thread count.
std::vector<uint8_t> blocks_one_by_one(image_view image) {
    const int32_t wide = (image.width + 3) / 4;
    const int32_t high = (image.height + 3) / 4;
    std::vector<uint8_t> out(bc5_level_bytes(image.width, image.height));
    for (int32_t by = 0; by < high; ++by) {
        for (int32_t bx = 0; bx < wide; ++bx) {
            uint16_t x[16];
            uint16_t y[16];
            for (int p = 0; p < 16; ++p) {
                const int32_t px = std::min(bx * 4 + p % 4, image.width - 1);
                const int32_t py = std::min(by * 4 + p / 4, image.height - 1);
                const uint16_t* pixel =
                    samples16(image) +
                    (static_cast<size_t>(py) * image.width + px) * image.channels;
                x[p] = pixel[0];
                y[p] = pixel[1];
            }
            uint8_t* block = out.data() + (static_cast<size_t>(by) * wide + bx) * 16;
            encode_bc4_block16(x, block);
            encode_bc4_block16(y, block + 8);
        }
    }
    return out;
}

// A smooth 16-bit map: a sphere's normals over the middle, flat outside, the
// samples rounded to 16 bits; a fourth channel is opaque.
image_data make_sphere16(int width, int height, int channels) {
    image_data image = allocate_image(width, height, channels, 16);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double u = (x + 0.5) / width * 2 - 1;
            double v = (y + 0.5) / height * 2 - 1;
            const double r = u * u + v * v;
            if (r > 0.9) u = v = 0;
            const double n[4] = {u * 0.9, v * 0.9, std::sqrt(1 - (u * u + v * v) * 0.81), 1.0};
            uint16_t* pixel = samples16(image) + (static_cast<size_t>(y) * width + x) * channels;
            for (int c = 0; c < channels; ++c)
                pixel[c] = static_cast<uint16_t>(std::lround((n[c] * 0.5 + 0.5) * 65535));
        }
    }
    return image;
}

struct named_image {
    std::string name;
    image_data image;
};

// test_blocks() laid out as the X and Y of an image `blocks_wide` blocks wide,
// ragged at the right and bottom edges.
image_data make_block_image(int width, int height, int channels) {
    const std::vector<std::vector<uint16_t>> blocks = test_blocks();
    image_data image = allocate_image(width, height, channels, 16);
    const int blocks_wide = (width + 3) / 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t block = static_cast<size_t>(y / 4 * blocks_wide + x / 4) * 2;
            const int p = (y % 4) * 4 + x % 4;
            uint16_t* pixel = samples16(image) + (static_cast<size_t>(y) * width + x) * channels;
            for (int c = 0; c < channels; ++c)
                pixel[c] = c < 2 ? blocks[(block + c) % blocks.size()][p] : 65535;
        }
    }
    return image;
}

std::vector<named_image> test_images16() {
    std::vector<named_image> images;
    const int sizes[][2] = {{1, 1}, {3, 5}, {4, 4}, {17, 9}, {130, 66}, {257, 23}};
    uint32_t seed = 1;
    for (const auto& size : sizes) {
        for (int channels : {3, 4}) {
            const std::string name = std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" +
                                     std::to_string(channels);
            images.push_back(
                {"noise " + name, make_random_image16(size[0], size[1], channels, ++seed)});
            images.push_back({"sphere " + name, make_sphere16(size[0], size[1], channels)});
        }
    }
    images.push_back({"blocks of every kind 3 channels", make_block_image(203, 117, 3)});
    images.push_back({"blocks of every kind 4 channels", make_block_image(130, 66, 4)});
    return images;
}

TEST(Bc5Sixteen, EveryPathAndThreadCountGivesTheBlocksOneByOne) {
    settings_restorer restore;
    for (const named_image& test : test_images16()) {
        SCOPED_TRACE(test.name);
        const std::vector<uint8_t> expected = blocks_one_by_one(test.image);
        for (bc5_path path : {bc5_path::scalar, bc5_path::sse2, bc5_path::avx2}) {
            if (!bc5_path_available(path)) continue;
            std::vector<uint8_t> rows(expected.size());
            compress_bc5_rows(test.image, 0, (test.image.height + 3) / 4, rows.data(), path);
            EXPECT_EQ(rows, expected) << "path " << static_cast<int>(path);
        }
        for (int threads : {1, 3, 8}) {
            for (bool avx2 : {false, true}) {
                allow_avx2(avx2);
                std::vector<uint8_t> threaded(expected.size());
                compress_bc5(test.image, threaded.data(), threads);
                EXPECT_EQ(threaded, expected) << threads << " threads, AVX2 allowed " << avx2;
            }
        }
    }
}

TEST(NormalMip16, EveryLevelIsTheStraightforwardOne) {
    settings_restorer restore;
    for (const named_image& test : test_images16()) {
        for (const auto& [threads, avx2] :
             {std::pair{1, true}, std::pair{5, true}, std::pair{1, false}}) {
            allow_avx2(avx2);
            SCOPED_TRACE(test.name + ", threads " + std::to_string(threads) + ", AVX2 allowed " +
                         std::to_string(avx2));
            image_data ours = copy_image(test.image);
            image_data reference = copy_image(test.image);
            while (ours.width > 1 || ours.height > 1) {
                ours = next_mip_level(ours, threads);
                reference = straightforward_next_mip_level(reference);
                ASSERT_EQ(ours.depth, 16);
                ASSERT_EQ(first_difference(ours, reference), "");
            }
        }
    }
}

// A 16-bit level of one pixel from two opposite tilts: straight up, at full length.
TEST(NormalMip16, AveragedNormalsAreUnitLength) {
    image_data map = allocate_image(2, 1, 3, 16);
    const uint16_t pixels[6] = {55937, 32768, 55937,
                                9598,  32768, 55937};  // about (+-0.71, 0, 0.71)
    std::memcpy(map.pixels, pixels, sizeof pixels);
    const image_data below = next_mip_level(map, 1);
    ASSERT_EQ(below.depth, 16);
    EXPECT_NEAR(samples16(below)[0], 32767, 2);
    EXPECT_NEAR(samples16(below)[1], 32767, 2);
    EXPECT_EQ(samples16(below)[2], 65534);
}

// The file of a 16-bit map in level order, each level made by the plain mip
// reference at 16 bits and compressed whole on one thread.
std::string file_level_by_level(image_view map) {
    const auto header = dds_bc5_header(map.width, map.height);
    std::string file(reinterpret_cast<const char*>(header.data()), header.size());
    image_data level;
    image_view above = map;
    while (true) {
        std::vector<uint8_t> blocks(bc5_level_bytes(above.width, above.height));
        compress_bc5(above, blocks.data(), 1);
        file.append(reinterpret_cast<const char*>(blocks.data()), blocks.size());
        if (above.width == 1 && above.height == 1) break;
        level = straightforward_next_mip_level(above);
        above = level;
    }
    return file;
}

TEST(Dds16, TheFileIsItsLevelsMadeAndCompressedAtSixteenBits) {
    const image_data wide = make_sphere16(1030, 131, 3);
    const image_data narrow = make_random_image16(37, 41, 4, 3);
    for (const image_data* map : {&wide, &narrow}) {
        const std::string expected = file_level_by_level(*map);
        for (const int workers : {1, 2, 15}) {
            SCOPED_TRACE(std::to_string(map->width) + " wide, " + std::to_string(workers) +
                         " workers");
            EXPECT_TRUE(encode_dds(*map, workers) == expected);
        }
    }
    // Saved through the saving layer: the writer's bytes, read back as a map
    // within the format's error.
    temp_folder folder;
    const std::string path = folder.file("deep.dds");
    ASSERT_TRUE(save_image_utf8(wide, path, save_format::dds, usable_core_count()));
    const std::string written = read_file_bytes(path_from_utf8(path));
    EXPECT_TRUE(written == encode_dds(wide, 1));
    const loaded_image loaded = load_image_from_memory(written);
    ASSERT_TRUE(loaded.result.ok()) << loaded.result.reason;
    ASSERT_EQ(loaded.image.width, wide.width);
    ASSERT_EQ(loaded.image.height, wide.height);
    int largest = 0;
    for (size_t i = 0; i < static_cast<size_t>(wide.width) * wide.height; ++i)
        for (int k = 0; k < 2; ++k)
            largest =
                std::max(largest, std::abs(int{loaded.image.pixels[i * loaded.image.channels + k]} -
                                           int{rounded_to_byte(samples16(wide)[i * 3 + k])}));
    EXPECT_LE(largest, 8) << "X and Y within the blocks' error";
}

// 16-bit composites as the blend makes them, and the same maps at 8 bits.
struct composite_pair {
    std::string name;
    image_data sixteen;
    image_data eight;  // the 8-bit blend of the same maps
};

std::vector<composite_pair> composites() {
    std::vector<composite_pair> pairs;
    auto add = [&](const std::string& name, image_view base, image_view detail, int position) {
        composition deep = compose(base, detail, position, usable_core_count(), {}, 16);
        composition shallow = compose(base, detail, position, usable_core_count(), {}, 8);
        EXPECT_TRUE(has_image(deep.composite) && has_image(shallow.composite)) << name;
        pairs.push_back({name, std::move(deep.composite), std::move(shallow.composite)});
    };
    loaded_image base = load_image_utf8(std::string(QUILLFEN_SAMPLES_FOLDER "/base_map.png"));
    loaded_image detail = load_image_utf8(std::string(QUILLFEN_SAMPLES_FOLDER "/detail_map.png"));
    EXPECT_TRUE(base.result.ok() && detail.result.ok());
    add("sample maps at 16 bits", base.image, detail.image, 128);
    const image_data sphere = make_sphere16(512, 512, 3);
    const image_data noise = make_random_image16(64, 64, 3, 5);
    add("sphere and noise", sphere, noise, 24);
    add("sphere alone", sphere, sphere, 0);
    return pairs;
}

image_data narrowed_to_bytes(image_view image) {
    image_data out = allocate_image(image.width, image.height, image.channels);
    const size_t count = static_cast<size_t>(image.width) * image.height * image.channels;
    for (size_t i = 0; i < count; ++i) out.pixels[i] = rounded_to_byte(samples16(image)[i]);
    return out;
}

std::vector<uint8_t> level0_blocks(image_view image) {
    std::vector<uint8_t> blocks(bc5_level_bytes(image.width, image.height));
    compress_bc5(image, blocks.data(), usable_core_count());
    return blocks;
}

// Against the 16-bit composite, Z rebuilt: BC5 of the 16-bit composite, of it
// narrowed to the nearest bytes, of it by its high bytes, and of the 8-bit
// blend of the same maps.
TEST(Dds16, AngularErrorIsNoWorseThanFromTheCompositeNarrowedToEightBits) {
    for (const composite_pair& pair : composites()) {
        SCOPED_TRACE(pair.name);
        const image_view deep = pair.sixteen;
        const error_summary ours =
            summarise_errors(bc5_angular_errors(deep, level0_blocks(deep).data()));
        const image_data nearest = narrowed_to_bytes(deep);
        image_data high_bytes = allocate_image(deep.width, deep.height, deep.channels);
        ASSERT_TRUE(convert_depth_onto(deep, high_bytes));
        const struct {
            const char* name;
            image_view image;
        } narrowed[] = {
            {"nearest bytes", nearest}, {"high bytes", high_bytes}, {"8-bit blend", pair.eight}};
        std::printf("%-24s 16-bit: mean %.4f, 99.9th percentile %.4f degrees\n", pair.name.c_str(),
                    ours.mean, ours.p999);
        for (const auto& n : narrowed) {
            const error_summary theirs =
                summarise_errors(bc5_angular_errors(deep, level0_blocks(n.image).data()));
            std::printf("%-24s %-14s mean %.4f, 99.9th percentile %.4f degrees\n", "", n.name,
                        theirs.mean, theirs.p999);
            EXPECT_LE(ours.mean, theirs.mean) << n.name;
            EXPECT_LE(ours.p999, theirs.p999) << n.name;
        }
    }
}

}  // namespace
