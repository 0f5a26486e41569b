#include "io/image_saving.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/image_loading.h"
#include "io/path_conversion.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

uint8_t byte_at(const std::string& bytes, size_t offset) {
    return static_cast<uint8_t>(bytes.at(offset));
}

image_data decode(const std::string& bytes) {
    image_data image;
    image.pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                         static_cast<int>(bytes.size()), &image.width,
                                         &image.height, &image.channels, 0);
    return image;
}

TEST(SaveImage, BmpIsAlways24BitBottomUpPaddedBgr) {
    image_data rgb = make_random_image(5, 3, 3, 1);
    const std::string bmp = encode_image(rgb, SAVE_FORMAT_BMP);
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(read_u32_le(bmp, 10), 54u);
    EXPECT_EQ(read_u32_le(bmp, 18), 5u);
    EXPECT_EQ(read_u32_le(bmp, 22), 3u);  // positive height: bottom row first
    EXPECT_EQ(read_u16_le(bmp, 28), 24u);
    const size_t row = 16;  // 5 * 3 bytes padded to 16
    ASSERT_EQ(bmp.size(), 54 + row * 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(byte_at(bmp, 54 + (2 - y) * row + x * 3 + k),
                          sample_at(rgb, x, y, 2 - k));
    release_image(rgb);
}

TEST(SaveImage, BmpBlendsFourChannelsOntoMagenta) {
    const struct {
        uint8_t rgba[4];
        uint8_t expected_rgb[3];
    } cases[] = {
        {{128, 128, 255, 0}, {255, 0, 255}},
        {{128, 128, 255, 255}, {128, 128, 255}},
        // 255 + (-155 * 128) / 255 = 255 - 77; (50 * 128) / 255 = 25; 255 + (-235 * 128) / 255 =
        // 255 - 117
        {{100, 50, 20, 128}, {178, 25, 138}},
    };
    image_data image = allocate_image(3, 1, 4);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) image.pixels[i * 4 + k] = cases[i].rgba[k];
    const std::string bmp = encode_image(image, SAVE_FORMAT_BMP);
    EXPECT_EQ(read_u16_le(bmp, 28), 24u);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(byte_at(bmp, 54 + i * 3 + k), cases[i].expected_rgb[2 - k]) << "pixel " << i;
    release_image(image);
}

// Rows of a PNG carry the filter whose output has the smallest sum of absolute
// values, bytes read as signed; ties go to the lower filter number.
int best_png_filter(const uint8_t* row, const uint8_t* above, int bytes, int step) {
    long best_sum = -1;
    int best = 0;
    for (int filter = 0; filter < 5; ++filter) {
        long sum = 0;
        for (int i = 0; i < bytes; ++i) {
            const int a = i >= step ? row[i - step] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = i >= step && above != nullptr ? above[i - step] : 0;
            int predicted = 0;
            if (filter == 1) predicted = a;
            if (filter == 2) predicted = b;
            if (filter == 3) predicted = (a + b) >> 1;
            if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            sum += std::abs(static_cast<signed char>(static_cast<uint8_t>(row[i] - predicted)));
        }
        if (best_sum < 0 || sum < best_sum) best_sum = sum, best = filter;
    }
    return best;
}

TEST(SaveImage, PngKeepsEveryChannelWithTheSmallestSumFilter) {
    for (int channels : {3, 4}) {
        image_data image = make_random_image(9, 7, channels, 20 + channels);
        // Smooth rows too, so that filters other than none win somewhere.
        for (int y = 3; y < 7; ++y)
            for (int x = 0; x < 9 * channels; ++x)
                image.pixels[y * 9 * channels + x] = uint8_t(x * 3 + y);
        const std::string png = encode_image(image, SAVE_FORMAT_PNG);
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(byte_at(png, 24), 8);                      // bit depth
        EXPECT_EQ(byte_at(png, 25), channels == 4 ? 6 : 2);  // RGBA or RGB
        image_data decoded = decode(png);
        EXPECT_TRUE(same_image(decoded, image)) << channels;
        release_image(decoded);

        const size_t idat = png.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        const uint32_t length = (byte_at(png, idat - 4) << 24) | (byte_at(png, idat - 3) << 16) |
                                (byte_at(png, idat - 2) << 8) | byte_at(png, idat - 1);
        int raw_size = 0;
        char* raw =
            stbi_zlib_decode_malloc(png.data() + idat + 4, static_cast<int>(length), &raw_size);
        ASSERT_NE(raw, nullptr);
        const int row_bytes = 9 * channels;
        ASSERT_EQ(raw_size, 7 * (row_bytes + 1));
        for (int y = 0; y < 7; ++y) {
            const uint8_t* row = image.pixels + y * row_bytes;
            const uint8_t* above = y > 0 ? row - row_bytes : nullptr;
            EXPECT_EQ(static_cast<uint8_t>(raw[y * (row_bytes + 1)]),
                      best_png_filter(row, above, row_bytes, channels))
                << "row " << y << " channels " << channels;
        }
        std::free(raw);
        release_image(image);
    }
}

struct jpeg_facts {
    std::vector<int> quantiser_entries;
    int components = 0;
    std::vector<int> sampling;
};

jpeg_facts read_jpeg_facts(const std::string& jpeg) {
    jpeg_facts facts;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && byte_at(jpeg, at) == 0xFF) {
        const int marker = byte_at(jpeg, at + 1);
        const size_t length = (byte_at(jpeg, at + 2) << 8) | byte_at(jpeg, at + 3);
        if (marker == 0xDB) {
            for (size_t i = at + 4; i < at + 2 + length;) {
                i += 1;  // precision and table id
                for (int k = 0; k < 64; ++k) facts.quantiser_entries.push_back(byte_at(jpeg, i++));
            }
        } else if (marker == 0xC0) {
            facts.components = byte_at(jpeg, at + 9);
            for (int c = 0; c < facts.components; ++c)
                facts.sampling.push_back(byte_at(jpeg, at + 11 + c * 3));
        } else if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    return facts;
}

TEST(SaveImage, JpegUsesQuality100WithoutSubsamplingAndDropsAlpha) {
    image_data rgb = make_filled_image(16, 16, 3, {200, 30, 90});
    for (int channels : {3, 4}) {
        image_data image = channels == 3 ? copy_image(rgb) : add_alpha(rgb, 3);
        const std::string jpeg = encode_image(image, SAVE_FORMAT_JPEG);
        const jpeg_facts facts = read_jpeg_facts(jpeg);
        ASSERT_FALSE(facts.quantiser_entries.empty());
        for (int entry : facts.quantiser_entries) EXPECT_EQ(entry, 1);
        EXPECT_EQ(facts.components, 3) << channels;
        for (int sampling : facts.sampling) EXPECT_EQ(sampling, 0x11);
        image_data decoded = decode(jpeg);
        ASSERT_TRUE(has_image(decoded));
        EXPECT_EQ(decoded.channels, 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(sample_at(decoded, 8, 8, k), sample_at(rgb, 8, 8, k), 2);
        release_image(decoded);
        release_image(image);
    }
    release_image(rgb);
}

TEST(SaveImage, TargaIsRunLengthBottomUpWithAlphaKept) {
    for (int channels : {3, 4}) {
        image_data image = make_random_image(6, 4, channels, 30 + channels);
        const std::string tga = encode_image(image, SAVE_FORMAT_TARGA);
        ASSERT_GE(tga.size(), 18u);
        EXPECT_EQ(byte_at(tga, 2), 10);  // run-length true colour
        EXPECT_EQ(byte_at(tga, 16), channels * 8);
        EXPECT_EQ(byte_at(tga, 17) & 0x0F, channels == 4 ? 8 : 0);
        EXPECT_EQ(byte_at(tga, 17) & 0x20, 0);  // origin at the bottom
        image_data decoded = decode(tga);
        EXPECT_TRUE(same_image(decoded, image)) << channels;
        release_image(decoded);
        release_image(image);
    }
}

TEST(SaveImage, TheFormatIndexNotTheNameChoosesTheFormat) {
    temp_folder folder;
    image_data image = make_random_image(4, 4, 3, 40);
    ASSERT_TRUE(save_image_utf8(image, folder.file("normals.png"), SAVE_FORMAT_TARGA));
    const std::string written = read_file_bytes(folder.path / "normals.png");
    EXPECT_EQ(written, encode_image(image, SAVE_FORMAT_TARGA));
    ASSERT_TRUE(save_image_utf8(image, folder.file("noextension"), SAVE_FORMAT_BMP));
    EXPECT_EQ(read_file_bytes(folder.path / "noextension").substr(0, 2), "BM");
    for (int index : {0, 5, -1}) {
        std::string reason;
        EXPECT_FALSE(save_image_utf8(image, folder.file("bad-index"), index, &reason)) << index;
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path / "bad-index"));
    release_image(image);
}

TEST(SaveImage, ReplacesAnExistingFileAndLeavesNothingElse) {
    temp_folder folder;
    write_file_bytes(folder.path / "out.png", "old contents");
    image_data image = make_random_image(8, 8, 4, 50);
    ASSERT_TRUE(save_image_utf8(image, folder.file("out.png"), SAVE_FORMAT_PNG));
    EXPECT_EQ(read_file_bytes(folder.path / "out.png"), encode_image(image, SAVE_FORMAT_PNG));
    EXPECT_EQ(list_folder(folder.path), "out.png");
#ifndef _WIN32
    // The replaced file keeps the permissions it had.
    namespace fs = std::filesystem;
    fs::permissions(folder.path / "out.png", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(save_image_utf8(image, folder.file("out.png"), SAVE_FORMAT_BMP));
    EXPECT_EQ(fs::status(folder.path / "out.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    release_image(image);
}

TEST(SaveImage, FailuresAreReportedAndChangeNothing) {
    temp_folder folder;
    std::filesystem::create_directory(folder.path / "a folder");
    image_data image = make_random_image(8, 8, 3, 60);
    const image_data nothing;
    // More samples than the writers can address: refused before any pixel is read.
    const borrowed_image huge(image_view{50000, 50000, 3, image.pixels});
    const struct {
        std::string path;
        const image_data* image;
        const char* reason;
    } cases[] = {
        {folder.file("no such folder/out.png"), &image, "no such file or folder"},
        {folder.file("a folder"), &image, "is a folder, not a file"},
        {folder.file("empty.png"), &nothing, "there is no image to save"},
        {"", &image, "no file name was given"},
        {folder.file("huge.png"), &huge.record(), "the image is too large for the file format"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(save_image_utf8(*c.image, c.path, SAVE_FORMAT_PNG, &reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    EXPECT_EQ(list_folder(folder.path), "a folder");
    EXPECT_EQ(list_folder(folder.path / "a folder"), "");
    release_image(image);
}

#ifndef _WIN32
TEST(SaveImage, AFolderWithoutWritePermissionIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    temp_folder folder;
    std::filesystem::permissions(
        folder.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    image_data image = make_random_image(4, 4, 3, 61);
    std::string reason;
    EXPECT_FALSE(save_image_utf8(image, folder.file("out.png"), SAVE_FORMAT_PNG, &reason));
    EXPECT_EQ(reason, "permission denied");
    std::filesystem::permissions(folder.path, std::filesystem::perms::owner_all);
    EXPECT_EQ(list_folder(folder.path), "");
    release_image(image);
}
#endif

// Folders prepared by the test fixture: a small tmpfs that fills up, and a
// read-only one. Where mounting was refused the tests skip.
std::string fixture_folder(const char* name) {
    const char* value = std::getenv("QUILLFEN_TEST_DISKS");
    if (value == nullptr || *value == '\0') return {};
    const std::filesystem::path path = path_from_utf8(value) / name;
    std::error_code error;
    if (!std::filesystem::exists(path / "ready", error)) return {};
    return path_to_utf8(path);
}

TEST(SaveImage, AFullDiskKeepsTheOldFileAndLeavesNoPartialOne) {
    const std::string disk = fixture_folder("small");
    if (disk.empty()) GTEST_SKIP() << "no small disk mounted";
    const std::filesystem::path folder = path_from_utf8(disk);
    const std::string target = path_to_utf8(folder / "keep.bmp");
    image_data small = make_random_image(8, 8, 3, 70);
    ASSERT_TRUE(save_image_utf8(small, target, SAVE_FORMAT_BMP));
    const std::string before = read_file_bytes(folder / "keep.bmp");

    image_data large = make_random_image(512, 512, 3, 71);  // 768 KiB, more than the disk holds
    for (int format : {SAVE_FORMAT_BMP, SAVE_FORMAT_PNG, SAVE_FORMAT_TARGA, SAVE_FORMAT_JPEG}) {
        std::string reason;
        EXPECT_FALSE(save_image_utf8(large, target, format, &reason)) << format;
        EXPECT_EQ(reason, "the disk is full") << format;
        EXPECT_EQ(read_file_bytes(folder / "keep.bmp"), before) << format;
        EXPECT_EQ(list_folder(folder), "keep.bmp ready") << format;
        std::string new_reason;
        EXPECT_FALSE(save_image_utf8(large, path_to_utf8(folder / "new.tga"), format, &new_reason));
        EXPECT_EQ(list_folder(folder), "keep.bmp ready") << format;
    }
    std::filesystem::remove(folder / "keep.bmp");
    release_image(small);
    release_image(large);
}

TEST(SaveImage, AReadOnlyDiskIsReported) {
    const std::string disk = fixture_folder("read-only");
    if (disk.empty()) GTEST_SKIP() << "no read-only disk mounted";
    image_data image = make_random_image(4, 4, 3, 72);
    std::string reason;
    EXPECT_FALSE(save_image_utf8(image, path_to_utf8(path_from_utf8(disk) / "out.png"),
                                 SAVE_FORMAT_PNG, &reason));
    EXPECT_TRUE(reason == "the disk is read-only" || reason == "permission denied") << reason;
    EXPECT_EQ(list_folder(path_from_utf8(disk)), "ready");
    release_image(image);
}

}  // namespace
