// The DDS writer's header and levels, files written and read back, and DDS
// headers that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/normal_mip.h"
#include "io/decode/bc4_block.h"
#include "io/decode/image_probe.h"
#include "io/encode/dds/bc5_encoder.h"
#include "io/encode/dds/dds_encoder.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/stb_bc5_reference.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Reads four bytes as a little-endian 32-bit value, so the result doesn't depend on the byte order
// of the machine running the tests. The caller keeps at + 4 within the string.
uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Each char goes through uint8_t before it is widened. Where char is signed, a byte such as
    // 0x80 would otherwise become 0xFFFFFF80 and set every bit above its own eight.
    for (int k = 0; k < 4; ++k)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + k])) << (8 * k);
    return value;
}

// The inverse of u32_at: overwrites four existing bytes, lowest first, and never grows the string,
// so the header must already have its full length. 124 is stored as 7C 00 00 00.
void put_u32(std::string& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// Offsets in the file: the magic, then DDS_HEADER, then DDS_HEADER_DXT10.
enum field : size_t {
    // Offsets count from the start of the file, so each is 4 more than the field's place inside
    // DDS_HEADER. That header takes bytes 4 to 127 and the extension bytes 128 to 147, which puts
    // the first block at 148. The enum is unscoped and based on size_t, so a name can be passed
    // straight to u32_at, put_u32 and substr.
    size_field = 4,
    flags_field = 8,
    height_field = 12,
    width_field = 16,
    linear_size_field = 20,
    depth_field = 24,
    mip_count_field = 28,
    format_size_field = 76,
    format_flags_field = 80,
    four_cc_field = 84,
    bit_count_field = 88,
    red_mask_field = 92,
    green_mask_field = 96,
    blue_mask_field = 100,
    alpha_mask_field = 104,
    caps_field = 108,
    caps2_field = 112,
    dxgi_format_field = 128,
    dimension_field = 132,
    misc_field = 136,
    array_size_field = 140,
    misc2_field = 144,
};

// Checks the header twice: against dds_bc5_header as a block of bytes, then field by field against
// literal values. The first check alone would still pass if the writer and that function shared
// the same mistake.
TEST(DdsWriter, HeaderFieldsFollowTheDdsAndDx10Layouts) {
    struct size_case {
        int32_t width;
        int32_t height;
        uint32_t levels;
        uint32_t level0_bytes;
    };
    // The level count follows the longer side, halved and rounded down until it reaches 1: 1000
    // takes nine halvings, so 10 levels, and 4096 x 1 takes twelve, so 13. Level 0 is counted in
    // whole 4 x 4 blocks of 16 bytes: 3 x 5 is one block wide and two high, so 32 bytes.
    const size_case cases[] = {
        {1, 1, 1, 16},
        {3, 5, 3, 32},
        {4, 4, 3, 16},
        {1000, 600, 10, 250 * 150 * 16},
        {4096, 1, 13, 1024 * 16},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const image_data map = make_patterned_image(image_pattern::sphere, c.width, c.height, 3, 1);
        const std::string file = encode_dds(map, usable_core_count());
        // Stops here if the file is shorter than a header, because the reads below index the
        // string without a check of their own.
        ASSERT_GE(file.size(), dds_header_bytes);
        const auto header = dds_bc5_header(c.width, c.height);
        EXPECT_EQ(
            file.compare(0, dds_header_bytes,
                         std::string(reinterpret_cast<const char*>(header.data()), header.size())),
            0);
        EXPECT_EQ(file.substr(0, 4), "DDS ");
        EXPECT_EQ(u32_at(file, size_field), 124u);
        // CAPS | HEIGHT | WIDTH | PIXELFORMAT | MIPMAPCOUNT | LINEARSIZE
        EXPECT_EQ(u32_at(file, flags_field), 0x1u | 0x2u | 0x4u | 0x1000u | 0x20000u | 0x80000u);
        EXPECT_EQ(u32_at(file, height_field), static_cast<uint32_t>(c.height));
        EXPECT_EQ(u32_at(file, width_field), static_cast<uint32_t>(c.width));
        // For a block-compressed format this field holds the byte size of the whole top level, not
        // the length of a row. The uncompressed files built further down put a row pitch in the
        // same place.
        EXPECT_EQ(u32_at(file, linear_size_field), c.level0_bytes);
        EXPECT_EQ(u32_at(file, depth_field), 0u);
        EXPECT_EQ(u32_at(file, mip_count_field), c.levels);
        // Bytes 32 to 75 are the eleven reserved words between the mip count and the pixel format.
        for (size_t at = 32; at < 76; at += 4) EXPECT_EQ(u32_at(file, at), 0u) << "reserved " << at;
        EXPECT_EQ(u32_at(file, format_size_field), 32u);
        EXPECT_EQ(u32_at(file, format_flags_field), 0x4u);  // FOURCC
        EXPECT_EQ(file.substr(four_cc_field, 4), "DX10");
        // The bit count and the four channel masks describe uncompressed pixels only, so they stay
        // zero when the four-character code selects the format.
        for (size_t at = bit_count_field; at <= alpha_mask_field; at += 4)
            EXPECT_EQ(u32_at(file, at), 0u) << "pixel format " << at;
        // TEXTURE, and MIPMAP | COMPLEX when there is more than one level.
        EXPECT_EQ(u32_at(file, caps_field), c.levels > 1 ? 0x1000u | 0x400000u | 0x8u : 0x1000u);
        // Covers caps2, the two caps words after it and the last reserved word, up to the end of
        // DDS_HEADER at 128. Zero in caps2 means neither a cube map nor a volume.
        for (size_t at = caps2_field; at < 128; at += 4) EXPECT_EQ(u32_at(file, at), 0u) << at;
        EXPECT_EQ(u32_at(file, dxgi_format_field), 83u);  // BC5_UNORM
        EXPECT_EQ(u32_at(file, dimension_field), 3u);     // TEXTURE2D
        EXPECT_EQ(u32_at(file, misc_field), 0u);
        EXPECT_EQ(u32_at(file, array_size_field), 1u);
        EXPECT_EQ(u32_at(file, misc2_field), 0u);
    }
}

// Walks the file level by level with a running offset, and checks dds_bc5_levels, the blocks in
// the file and the file's length against that one count. An error in the size of one level
// therefore shows up in the offset of the next as well.
TEST(DdsWriter, EveryLevelHasItsSizeAndOffset) {
    struct level_case {
        int32_t width;
        int32_t height;
        // Width and height of each level, largest first. The sides halve separately, round down
        // and stop at 1, so 125 x 75 is followed by 62 x 37, and 4096 x 1 keeps its height of 1
        // throughout.
        std::vector<std::pair<int32_t, int32_t>> sizes;
    };
    const level_case cases[] = {
        {1, 1, {{1, 1}}},
        {3, 5, {{3, 5}, {1, 2}, {1, 1}}},
        {4, 4, {{4, 4}, {2, 2}, {1, 1}}},
        {1000,
         600,
         {{1000, 600},
          {500, 300},
          {250, 150},
          {125, 75},
          {62, 37},
          {31, 18},
          {15, 9},
          {7, 4},
          {3, 2},
          {1, 1}}},
        {4096,
         1,
         {{4096, 1},
          {2048, 1},
          {1024, 1},
          {512, 1},
          {256, 1},
          {128, 1},
          {64, 1},
          {32, 1},
          {16, 1},
          {8, 1},
          {4, 1},
          {2, 1},
          {1, 1}}},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const image_data map =
            make_patterned_image(image_pattern::gradient, c.width, c.height, 4, 2);
        const std::string file = encode_dds(map, usable_core_count());
        const std::vector<dds_level> levels = dds_bc5_levels(c.width, c.height);
        ASSERT_EQ(levels.size(), c.sizes.size());
        // The first level starts after 4 bytes of magic, 124 of header and 20 of extension.
        uint64_t offset = 148;
        // A working copy that is replaced by the next smaller level on each pass; the map itself
        // stays as the writer was given it.
        image_data level = copy_image(map);
        for (size_t i = 0; i < levels.size(); ++i) {
            SCOPED_TRACE("level " + std::to_string(i));
            const auto [w, h] = c.sizes[i];
            EXPECT_EQ(levels[i].width, w);
            EXPECT_EQ(levels[i].height, h);
            EXPECT_EQ(levels[i].offset, offset);
            // Sides round up to whole blocks, and the product is taken in 64 bits. A level of 62 x
            // 37 is 16 blocks by 10, so 2560 bytes; 1 x 1 still takes a full block of 16.
            const uint64_t size = static_cast<uint64_t>((w + 3) / 4) * ((h + 3) / 4) * 16;
            EXPECT_EQ(levels[i].size, size);
            // The level's bytes are the blocks of the renormalised level.
            if (i > 0) level = next_mip_level(level, 1);
            std::vector<uint8_t> blocks(bc5_level_bytes(level.width, level.height));
            compress_bc5(level, blocks.data(), usable_core_count());
            // This must come before the memcmp, which would read past the end of a file that is
            // too short. ASSERT leaves the test, where EXPECT would carry on into the read.
            ASSERT_LE(offset + size, file.size());
            EXPECT_EQ(std::memcmp(file.data() + offset, blocks.data(), blocks.size()), 0);
            offset += size;
        }
        // After the last level the offset is the expected length of the file, so surplus bytes at
        // the end fail here even though every level matched.
        EXPECT_EQ(file.size(), offset);
    }
}

// Three ways to fail, each reported through the returned result: a view with no image, an image
// with too few channels for X and Y, and a sink that throws.
TEST(DdsWriter, RefusesWhatItCannotWrite) {
    EXPECT_EQ(write_dds(
                  image_view{}, [](const uint8_t*, size_t) {}, usable_core_count())
                  .code,
              result_code::invalid_request);
    const image_data grey = make_filled_image(4, 4, 1, {9});
    // Set by the sink if it is ever called. A refused image must not leave a header or part of a
    // file with the caller, so the refusal has to come before the first write.
    bool wrote = false;
    EXPECT_EQ(write_dds(
                  grey, [&](const uint8_t*, size_t) { wrote = true; }, usable_core_count())
                  .code,
              result_code::invalid_request);
    EXPECT_FALSE(wrote);
    const image_data map = make_filled_image(8, 8, 3, {128, 128, 255});
    // The map is valid here, so the failure can only come from the sink. Its exception has to be
    // turned into a result code; if it escaped write_dds, the test would fail on the exception.
    const operation_result thrown = write_dds(
        map, [](const uint8_t*, size_t) { throw std::bad_alloc(); }, usable_core_count());
    EXPECT_EQ(thrown.code, result_code::out_of_memory);
}

// The file in level order, each level compressed whole: what the writer's
// pieces of level 0, and its smaller levels made beside them, must add up to.
std::string file_level_by_level(image_view map) {
    const auto header = dds_bc5_header(map.width, map.height);
    std::string file(reinterpret_cast<const char*>(header.data()), header.size());
    image_data level;
    image_view above = map;
    // The end is tested after the level has been appended, so a 1 x 1 map still gets its one
    // level. Both sides have to be 1: a map of 4096 x 1 goes on until its width has come down too.
    while (true) {
        std::vector<uint8_t> blocks(bc5_level_bytes(above.width, above.height));
        compress_bc5(above, blocks.data(), 1);
        file.append(reinterpret_cast<const char*>(blocks.data()), blocks.size());
        if (above.width == 1 && above.height == 1) break;
        // The new level is computed in full from the old one before the assignment replaces it.
        // The view is then pointed at the new image, since it would otherwise still refer to the
        // level just replaced.
        level = next_mip_level(above, 1);
        above = level;
    }
    return file;
}

// Level 0 written in several pieces (the last one short) and in one, on one
// thread and on many; and sinks that fail at every call of a many-piece file,
// while the smaller levels are being made.
TEST(DdsWriter, EveryWorkerCountWritesTheSameFile) {
    // 2048 x 522 makes level 0 512 blocks wide and 131 high, about 1 MiB, and its bottom row of
    // blocks holds only two rows of pixels. The 37 x 41 map is 10 x 11 blocks, 1760 bytes, and is
    // ragged on both edges.
    const image_data wide = make_patterned_image(image_pattern::sphere, 2048, 522, 3, 8);
    const image_data narrow = make_patterned_image(image_pattern::gradient, 37, 41, 4, 3);
    for (const image_data* map : {&wide, &narrow}) {
        const std::string expected = file_level_by_level(*map);
        for (const int workers : {1, 2, 15}) {
            SCOPED_TRACE(std::to_string(map->width) + " wide, " + std::to_string(workers) +
                         " workers");
            size_t calls = 0;
            std::string file;
            // The sink changes a plain counter and a string without a lock, and appends whatever
            // it is handed. The test thus depends on write_dds making its calls one at a time and
            // in file order, however many workers it uses.
            ASSERT_TRUE(write_dds(
                *map,
                [&](const uint8_t* bytes, size_t size) {
                    ++calls;
                    file.append(reinterpret_cast<const char*>(bytes), size);
                },
                workers));
            EXPECT_EQ(file, expected);
            // The successful run above gives the number of calls, so each of them is made to fail
            // once, from the first piece to the last. Counting starts at 1 because the sink
            // increments before it compares.
            for (size_t failing = 1; failing <= calls; ++failing) {
                size_t call = 0;
                const operation_result thrown = write_dds(
                    *map,
                    [&](const uint8_t*, size_t) {
                        // Only the chosen call throws, and a later one would succeed. The
                        // out_of_memory result must therefore come from this one exception being
                        // kept until the workers have finished.
                        if (++call == failing) throw std::bad_alloc();
                    },
                    workers);
                EXPECT_EQ(thrown.code, result_code::out_of_memory) << "failing call " << failing;
            }
        }
    }
}

// Decodes the expected blocks itself and compares them with the loaded pixels, so X and Y must
// match exactly. The comparison with the source map is looser, because block compression loses
// detail.
TEST(DdsRoundTrip, AWrittenFileReadsBackAsItsBlocks) {
    for (int channels : {3, 4}) {
        for (image_pattern pattern : {image_pattern::sphere, image_pattern::gradient}) {
            SCOPED_TRACE(std::string(pattern_name(pattern)) + " " + std::to_string(channels));
            const image_data map = make_patterned_image(pattern, 37, 22, channels, 5);
            const std::string file = encode_dds(map, usable_core_count());
            const loaded_image loaded = load_image_from_memory(file);
            ASSERT_TRUE(loaded.result.ok()) << loaded.result.reason;
            ASSERT_EQ(loaded.image.width, 37);
            ASSERT_EQ(loaded.image.height, 22);
            // Three channels come back even from a four-channel map: BC5 stores X and Y only, Z is
            // rebuilt on loading and the alpha is not kept.
            ASSERT_EQ(loaded.image.channels, 3);
            std::vector<uint8_t> blocks(bc5_level_bytes(37, 22));
            compress_bc5(map, blocks.data(), usable_core_count());
            for (int y = 0; y < 22; ++y) {
                for (int x = 0; x < 37; ++x) {
                    // The level is (37 + 3) / 4 = 10 blocks wide, with X in the first 8 bytes of a
                    // block and Y in the last 8. Pixel (36, 21) is in block 5 * 10 + 9 = 59, at
                    // byte 944, and is entry 1 * 4 + 0 = 4 of it.
                    const uint8_t* block = blocks.data() + ((y / 4) * 10 + x / 4) * 16;
                    uint8_t dx[16];
                    uint8_t dy[16];
                    decode_bc4_block(block, dx);
                    decode_bc4_block(block + 8, dy);
                    const int k = (y % 4) * 4 + x % 4;
                    ASSERT_EQ(sample_at(loaded.image, x, y, 0), dx[k]) << x << ", " << y;
                    ASSERT_EQ(sample_at(loaded.image, x, y, 1), dy[k]) << x << ", " << y;
                    // Z rebuilt from X and Y, as a unit normal.
                    const double nx = dx[k] / 255.0 * 2 - 1;
                    const double ny = dy[k] / 255.0 * 2 - 1;
                    // Decoded X and Y can lie outside the unit circle, which would put a negative
                    // number under the root. With both at 255 the sum is 1 - 1 - 1 = -1; it is
                    // clamped to 0 and Z becomes 127.5.
                    const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
                    // Rounding to a whole byte moves the value by up to half a step, and the small
                    // excess allows for floating-point error. A Z of 127.5 may thus be stored as
                    // 127 or 128.
                    EXPECT_NEAR(sample_at(loaded.image, x, y, 2), (nz + 1) / 2 * 255, 0.5001);
                    // Within the format's error of the map itself.
                    EXPECT_NEAR(sample_at(loaded.image, x, y, 0), sample_at(map, x, y, 0), 12);
                    EXPECT_NEAR(sample_at(loaded.image, x, y, 1), sample_at(map, x, y, 1), 12);
                }
            }
        }
    }
}

// Saving to disk, encoding through the general entry point and calling the DDS encoder directly
// must all give the same bytes. The file is then probed and loaded from its path, where the other
// round trip loads from memory.
TEST(DdsRoundTrip, SavingAsDdsWritesTheWritersBytesAndLoadsBack) {
    temp_folder folder;
    const image_data map = make_patterned_image(image_pattern::sphere, 33, 18, 4, 4);
    const std::string path = folder.file("normals.dds");
    ASSERT_TRUE(save_image_utf8(map, path, save_format::dds, usable_core_count()));
    const std::string expected = encode_dds(map, usable_core_count());
    EXPECT_EQ(read_file_bytes(path), expected);
    EXPECT_EQ(encode_image(map, save_format::dds, usable_core_count()), expected);
    image_size probed;
    ASSERT_TRUE(probe_image_size_utf8(path, probed));
    EXPECT_EQ(probed.width, 33);
    EXPECT_EQ(probed.height, 18);
    // The probe and the loader differ on purpose: the probe reports the two stored channels, while
    // the load below reports three because it adds Z.
    EXPECT_EQ(probed.channels, 2);  // X and Y, as stored
    const loaded_image loaded = load_image_utf8(path);
    ASSERT_TRUE(loaded.result.ok()) << loaded.result.reason;
    EXPECT_EQ(loaded.image.width, 33);
    EXPECT_EQ(loaded.image.height, 18);
    EXPECT_EQ(loaded.image.channels, 3);
}

// A DDS file of uncompressed 32-bit pixels, 3 x 2, each pixel distinct.
std::string uncompressed_dds(bool bgr, bool alpha, bool dx10) {
    // The string starts out all zero, so every field not set below reads as 0, the mip count among
    // them. The length is 148 with the extension and 128 without; pixels are appended straight
    // after it.
    std::string file(dx10 ? 148 : 128, '\0');
    std::memcpy(file.data(), "DDS ", 4);
    put_u32(file, size_field, 124);
    put_u32(file, flags_field, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);
    put_u32(file, height_field, 2);
    put_u32(file, width_field, 3);
    // Here the field is the row pitch, 3 pixels of 4 bytes, and flag 0x8 above says so.
    put_u32(file, linear_size_field, 12);
    put_u32(file, format_size_field, 32);
    if (dx10) {
        put_u32(file, format_flags_field, 0x4);
        std::memcpy(file.data() + four_cc_field, "DX10", 4);
        // 87 is BGRA, 88 is BGRX and 28 is RGBA. RGB order without alpha gets 28 as well, so the
        // caller has to leave that combination out.
        put_u32(file, dxgi_format_field, bgr ? (alpha ? 87 : 88) : 28);
        put_u32(file, dimension_field, 3);
        put_u32(file, array_size_field, 1);
    } else {
        // 0x40 marks uncompressed RGB described by the masks, and 0x1 says that the alpha mask
        // counts.
        put_u32(file, format_flags_field, 0x40 | (alpha ? 0x1 : 0));
        put_u32(file, bit_count_field, 32);
        // Masks apply to the pixel read as a little-endian word, so 0xFF is the first byte in the
        // file and 0xFF0000 the third. Red under 0xFF0000 therefore means the bytes run B, G, R.
        put_u32(file, red_mask_field, bgr ? 0xFF0000 : 0xFF);
        put_u32(file, green_mask_field, 0xFF00);
        put_u32(file, blue_mask_field, bgr ? 0xFF : 0xFF0000);
        put_u32(file, alpha_mask_field, alpha ? 0xFF000000 : 0);
    }
    put_u32(file, caps_field, 0x1000);
    for (int p = 0; p < 6; ++p) {
        // Each channel has its own range, so a swapped channel can't pass for the right one, and
        // adding p tells the pixels apart. In BGR order pixel 0 is stored as 200, 100, 10, 50. The
        // fourth byte is filled even when the header declares no alpha.
        const uint8_t r = static_cast<uint8_t>(10 + p), g = static_cast<uint8_t>(100 + p),
                      b = static_cast<uint8_t>(200 + p), a = static_cast<uint8_t>(50 + p);
        const char pixel[4] = {static_cast<char>(bgr ? b : r), static_cast<char>(g),
                               static_cast<char>(bgr ? r : b), static_cast<char>(a)};
        file.append(pixel, 4);
    }
    return file;
}

TEST(DdsReader, ReadsUncompressedRgbaAndBgra) {
    for (bool dx10 : {false, true}) {
        for (bool bgr : {false, true}) {
            for (bool alpha : {false, true}) {
                if (dx10 && !bgr && !alpha) continue;  // no RGBX format in DXGI
                SCOPED_TRACE(std::string(dx10 ? "DX10 " : "") + (bgr ? "BGR" : "RGB") +
                             (alpha ? "A" : "X"));
                const loaded_image loaded =
                    load_image_from_memory(uncompressed_dds(bgr, alpha, dx10));
                ASSERT_TRUE(loaded.result.ok()) << loaded.result.reason;
                ASSERT_EQ(loaded.image.width, 3);
                ASSERT_EQ(loaded.image.height, 2);
                // Without declared alpha the fourth byte has to be dropped, although the file
                // holds values from 50 to 55 there.
                ASSERT_EQ(loaded.image.channels, alpha ? 4 : 3);
                for (int p = 0; p < 6; ++p) {
                    EXPECT_EQ(sample_at(loaded.image, p % 3, p / 3, 0), 10 + p);
                    EXPECT_EQ(sample_at(loaded.image, p % 3, p / 3, 1), 100 + p);
                    EXPECT_EQ(sample_at(loaded.image, p % 3, p / 3, 2), 200 + p);
                    if (alpha) {
                        EXPECT_EQ(sample_at(loaded.image, p % 3, p / 3, 3), 50 + p);
                    }
                }
            }
        }
    }
}

// Each case spoils one thing in a file that otherwise loads, so the code and message can be traced
// to that field. The exact message is compared because several cases share a code.
TEST(DdsReader, RefusesHostileHeaders) {
    const image_data map = make_patterned_image(image_pattern::sphere, 16, 8, 3, 9);
    const std::string good =
        encode_dds(map, usable_core_count());  // 5 levels: 128 + 32 + 16 + 16 + 16 bytes
    struct hostile_case {
        const char* name;
        std::string file;
        result_code code;
        const char* reason;
    };
    // Works on a fresh copy of the good file each time, so changes don't add up from case to case.
    auto with = [&](size_t at, uint32_t value) {
        std::string file = good;
        put_u32(file, at, value);
        return file;
    };
    auto with_both = [&](size_t at, uint32_t value, size_t other_at, uint32_t other_value) {
        std::string file = with(at, value);
        put_u32(file, other_at, other_value);
        return file;
    };
    // The extension is still in the file, but the four-character code no longer points to it. That
    // is why the expected message names no DXGI format, unlike the case that puts BC1 in the
    // extension.
    std::string dxt1 = good;
    std::memcpy(dxt1.data() + four_cc_field, "DXT1", 4);
    // Cutting 16 bytes off the end removes only the 1 x 1 level, and that must already be refused.
    // A 16 x 8 image allows 5 levels, so 6 is the first count too many. The width 0xFFFFFFFF must
    // be reported as 4294967295, not as -1. A width of 1 << 20 by 8 is within the side and memory
    // limits, so it is the missing data that has to be noticed.
    const hostile_case cases[] = {
        {"magic alone", "DDS ", result_code::truncated, "the file is truncated"},
        {"header cut short", good.substr(0, 100), result_code::truncated, "the file is truncated"},
        {"extension cut short", good.substr(0, 140), result_code::truncated,
         "the file is truncated"},
        {"first level cut short", good.substr(0, 148 + 100), result_code::truncated,
         "the file is truncated"},
        {"last level missing", good.substr(0, good.size() - 16), result_code::truncated,
         "the file is truncated"},
        {"header size", with(size_field, 123), result_code::damaged,
         "the file is damaged: the DDS header is not 124 bytes long"},
        {"pixel format size", with(format_size_field, 0), result_code::damaged,
         "the file is damaged: the DDS pixel format is not 32 bytes long"},
        {"zero width", with(width_field, 0), result_code::damaged,
         "the image has no pixels (zero width or height)"},
        {"zero height", with(height_field, 0), result_code::damaged,
         "the image has no pixels (zero width or height)"},
        {"huge width", with(width_field, 0xFFFFFFFF), result_code::too_large,
         "the image is too large (4294967295 x 8 pixels; at most 16777216 a side are taken)"},
        {"huge area", with_both(width_field, 1 << 12, height_field, 1 << 20),
         result_code::too_large,
         "the image is too large (4096 x 1048576 pixels; a composite holds at most 2 GiB of "
         "samples)"},
        {"huge area within the sides", with(width_field, 1 << 20), result_code::truncated,
         "the file is truncated"},
        {"too many levels", with(mip_count_field, 6), result_code::damaged,
         "the file is damaged: the DDS header declares more mip levels (6) than its sizes allow"},
        {"endless levels", with(mip_count_field, 0xFFFFFFFF), result_code::damaged,
         "the file is damaged: the DDS header declares more mip levels (4294967295) than its "
         "sizes allow"},
        {"cube map", with(caps2_field, 0x200 | 0xFC00), result_code::unsupported_image,
         "DDS cube maps are not supported"},
        {"cube map in the extension", with(misc_field, 0x4), result_code::unsupported_image,
         "DDS cube maps are not supported"},
        {"volume", with(caps2_field, 0x200000), result_code::unsupported_image,
         "DDS volume textures are not supported"},
        {"array", with(array_size_field, 2), result_code::unsupported_image,
         "DDS texture arrays are not supported"},
        {"empty array", with(array_size_field, 0), result_code::unsupported_image,
         "DDS texture arrays are not supported"},
        {"1D texture", with(dimension_field, 2), result_code::unsupported_image,
         "DDS textures other than 2D are not supported"},
        {"BC1 in the extension", with(dxgi_format_field, 71), result_code::unsupported_image,
         "DDS pixel formats other than BC5 and 8-bit RGBA or BGRA (DXGI format 71) are not "
         "supported"},
        {"DXT1", dxt1, result_code::unsupported_image,
         "DDS pixel formats other than BC5 and 8-bit RGBA or BGRA are not supported"},
        {"no pixel format flag", with(format_flags_field, 0), result_code::unsupported_image,
         "DDS pixel formats other than BC5 and 8-bit RGBA or BGRA are not supported"},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        const loaded_image loaded = load_image_from_memory(c.file);
        EXPECT_EQ(loaded.result.code, c.code);
        EXPECT_EQ(loaded.result.reason, c.reason);
        // A refused file must leave no image behind, not even a partly filled one.
        EXPECT_FALSE(has_image(loaded.image));
    }
    // The untouched file loads, and so does one whose count is left at 0 (one level).
    EXPECT_TRUE(load_image_from_memory(good).result.ok());
    // With the count at 0 the 80 bytes of the smaller levels are still in the file after level 0,
    // and they must not make the load fail.
    EXPECT_TRUE(load_image_from_memory(with(mip_count_field, 0)).result.ok());
}

}  // namespace
