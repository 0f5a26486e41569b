/*
 * Checks how images are encoded as BMP, PNG, JPEG and Targa, and how the encoded bytes reach a
 * file or a stream. The encoding tests build a small image, encode it in memory, and then read
 * header bytes at fixed offsets or decode the result with stb_image and compare pixels. The file
 * tests save into a folder, then look at two things: the target's bytes, often against what
 * encode_image gives for the same image, and the folder's listing, where a forgotten temporary
 * shows up as an extra name. Cases about kinds of target are tables run by run_target_cases, which
 * prepares a folder, saves and checks. The tests for full and read-only disks use folders mounted
 * outside the program and skip when these are not ready.
 */
#include "io/image_saving.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "io/encode/png/png_encoder.h"
#include "io/files/file_replacement.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/platform/usable_cores.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace quillfen;

namespace {

// The open temporary has one owner: it moves and cannot be copied.
static_assert(!std::is_copy_constructible_v<file_replacement> &&
              !std::is_copy_assignable_v<file_replacement> &&
              std::is_nothrow_move_constructible_v<file_replacement> &&
              std::is_nothrow_move_assignable_v<file_replacement>);

// The cast makes bytes above 127 compare as 128 to 255 where char is signed. The at() call throws
// on an offset past the end, so a file that is too short fails the test instead of reading stray
// memory.
uint8_t byte_at(const std::string& bytes, size_t offset) {
    return static_cast<uint8_t>(bytes.at(offset));
}

// Decodes with stb_image, independently of the project's own loader. The final 0 asks for the
// channel count the file itself has, so image.channels tells whether alpha was stored. Bytes that
// stb_image cannot decode leave pixels null.
image_data decode(const std::string& bytes) {
    image_data image;
    image.pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                         static_cast<int>(bytes.size()), &image.width,
                                         &image.height, &image.channels, 0);
    return image;
}

// Reads the header at the offsets of the BMP layout: a 14-byte file header and a 40-byte info
// header put the first pixel at 54. Width is at 18, height at 22 and bits per pixel at 28.
TEST(SaveImage, BmpIsAlways24BitBottomUpPaddedBgr) {
    // Five pixels of three bytes make 15 bytes a row, a width that needs padding; a width of 4
    // would give 12 and leave the padding untested.
    image_data rgb = make_random_image(5, 3, 3, 1);
    const std::string bmp = encode_image(rgb, save_format::bmp, usable_core_count());
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(read_u32_le(bmp, 10), 54u);
    EXPECT_EQ(read_u32_le(bmp, 18), 5u);
    EXPECT_EQ(read_u32_le(bmp, 22), 3u);  // positive height: bottom row first
    EXPECT_EQ(read_u16_le(bmp, 28), 24u);
    const size_t row = 16;  // 5 * 3 bytes padded to 16
    // 54 header bytes and three rows of 16 give 102 bytes, so padding that is missing or extra is
    // caught before the pixels are compared.
    ASSERT_EQ(bmp.size(), 54 + row * 3);
    // The offsets undo both reversals. The image's top row, y = 0, is stored last at 54 + 2 * 16 =
    // 86, and the first stored byte of a pixel is blue, sample 2. So pixel (1, 0) has its blue at
    // 89, its green at 90 and its red at 91.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(byte_at(bmp, 54 + (2 - y) * row + x * 3 + k),
                          sample_at(rgb, x, y, 2 - k));
}

// BMP output here is 24-bit, so alpha has to be worked into the colour. The cases cover both ends,
// where alpha 0 leaves pure magenta and alpha 255 leaves the colour alone, and one value between.
// The middle case also fixes the rounding: -19840 / 255 is cut towards zero to -77, giving 178,
// where rounding down would give 177.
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
    // A single row means that no bottom-up order or row padding enters the offsets below: pixel i
    // starts at 54 + i * 3.
    image_data image = allocate_image(3, 1, 4);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) image.pixels[i * 4 + k] = cases[i].rgba[k];
    const std::string bmp = encode_image(image, save_format::bmp, usable_core_count());
    EXPECT_EQ(read_u16_le(bmp, 28), 24u);
    // The table lists red, green, blue and the file stores blue first, hence the index 2 - k.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(byte_at(bmp, 54 + i * 3 + k), cases[i].expected_rgb[2 - k]) << "pixel " << i;
}

// Rows of a PNG carry the filter whose output has the smallest sum of absolute
// values, bytes read as signed; ties go to the lower filter number.
int best_png_filter(const uint8_t* row, const uint8_t* above, int bytes, int step) {
    // No sum can be negative, so -1 marks that no filter has been tried and lets filter 0 set the
    // first best.
    long best_sum = -1;
    int best = 0;
    for (int filter = 0; filter < 5; ++filter) {
        long sum = 0;
        for (int i = 0; i < bytes; ++i) {
            // The neighbours are the bytes one pixel to the left (a), above (b) and above to the
            // left (c). PNG counts those outside the image as zero, so in the first row, where
            // above is null, filter 2 gives the same output as filter 0.
            const int a = i >= step ? row[i - step] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = i >= step && above != nullptr ? above[i - step] : 0;
            int predicted = 0;
            // The numbers are PNG's own: 0 none, 1 left, 2 up, 3 average, 4 Paeth. Filter 0 keeps
            // the prediction of zero.
            if (filter == 1) predicted = a;
            if (filter == 2) predicted = b;
            // The sum is taken as an int, so it does not wrap at a byte: 200 and 100 average to
            // 150.
            if (filter == 3) predicted = (a + b) >> 1;
            if (filter == 4) {
                // Paeth picks the neighbour closest to a + b - c. With a = 10, b = 20 and c = 12,
                // p is 18 and the distances are 8, 2 and 6, so b is the prediction.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                          pc = std::abs(p - c);
                // Ties must go to a, then b, then c, the order PNG decoders use; another order
                // would predict differently from them.
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The difference wraps to a byte, as it does in the file, and is then read as signed.
            // A byte of 3 predicted as 5 gives -2, stored as 254, which counts as 2 and not as
            // 254.
            sum += std::abs(static_cast<signed char>(static_cast<uint8_t>(row[i] - predicted)));
        }
        // The strict comparison keeps the earlier filter when sums are equal.
        if (best_sum < 0 || sum < best_sum) best_sum = sum, best = filter;
    }
    return best;
}

// Checks the PNG at two levels. The decoded image must match sample for sample, and the inflated
// data must show for each row the filter that best_png_filter works out by itself. The second
// check is needed because a poor choice of filter still decodes correctly.
TEST(SaveImage, PngKeepsEveryChannelWithTheSmallestSumFilter) {
    for (int channels : {3, 4}) {
        // The seed differs with the channel count. Rows 0 to 2 stay random, and the loop below
        // overwrites rows 3 to 6.
        image_data image = make_random_image(9, 7, channels, 20 + channels);
        // Smooth rows too, so that filters other than none win somewhere.
        for (int y = 3; y < 7; ++y)
            for (int x = 0; x < 9 * channels; ++x)
                image.pixels[y * 9 * channels + x] = uint8_t(x * 3 + y);
        const std::string png = encode_image(image, save_format::png, usable_core_count());
        // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes in all. The bit
        // depth and colour type read below lie inside them, at 24 and 25.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(byte_at(png, 24), 8);                      // bit depth
        EXPECT_EQ(byte_at(png, 25), channels == 4 ? 6 : 2);  // RGBA or RGB
        image_data decoded = decode(png);
        EXPECT_TRUE(same_image(decoded, image)) << channels;
        release_image(decoded);

        // A chunk's length is stored in the four bytes before its name, highest byte first. Only
        // the first IDAT is inflated, so the raw size below matches only if that one chunk carries
        // the whole compressed stream.
        const size_t idat = png.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        const uint32_t length = (byte_at(png, idat - 4) << 24) | (byte_at(png, idat - 3) << 16) |
                                (byte_at(png, idat - 2) << 8) | byte_at(png, idat - 1);
        int raw_size = 0;
        // This entry point expects the zlib header at the start of the data, which is how PNG
        // stores its stream.
        char* raw =
            stbi_zlib_decode_malloc(png.data() + idat + 4, static_cast<int>(length), &raw_size);
        ASSERT_NE(raw, nullptr);
        const int row_bytes = 9 * channels;
        // Each row is one filter byte followed by its samples: 7 * 28 = 196 bytes with three
        // channels and 7 * 37 = 259 with four.
        ASSERT_EQ(raw_size, 7 * (row_bytes + 1));
        for (int y = 0; y < 7; ++y) {
            const uint8_t* row = image.pixels + y * row_bytes;
            // The filter is judged on the original rows, not the filtered ones, and the top row
            // has none above it.
            const uint8_t* above = y > 0 ? row - row_bytes : nullptr;
            EXPECT_EQ(static_cast<uint8_t>(raw[y * (row_bytes + 1)]),
                      best_png_filter(row, above, row_bytes, channels))
                << "row " << y << " channels " << channels;
        }
        // The buffer comes from stb_image's malloc, so it is given back with free.
        std::free(raw);
    }
}

// What the JPEG test needs from the headers: the entries of all quantiser tables one after
// another, the number of colour components, and one sampling byte for each component. That byte
// holds the horizontal factor in its high four bits and the vertical one in its low four.
struct jpeg_facts {
    std::vector<int> quantiser_entries;
    int components = 0;
    std::vector<int> sampling;
};

// Walks the marker segments from just after the two-byte start marker. The walk ends at the scan
// header, since compressed data follows it and is not divided into segments with lengths, or at
// the first byte that is not 0xFF. What has been gathered by then is returned, so a file that is
// no JPEG yields empty lists and zero components.
jpeg_facts read_jpeg_facts(const std::string& jpeg) {
    jpeg_facts facts;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && byte_at(jpeg, at) == 0xFF) {
        const int marker = byte_at(jpeg, at + 1);
        // The length counts its own two bytes but not the two of the marker, which is why the step
        // to the next segment is 2 + length. A single table gives length 67 and a step of 69.
        const size_t length = (byte_at(jpeg, at + 2) << 8) | byte_at(jpeg, at + 3);
        if (marker == 0xDB) {
            // One segment may hold several tables, each of 1 + 64 bytes when the entries are
            // 8-bit. With length 132 there are 130 bytes after the length field, so the loop reads
            // two tables.
            for (size_t i = at + 4; i < at + 2 + length;) {
                i += 1;  // precision and table id
                for (int k = 0; k < 64; ++k) facts.quantiser_entries.push_back(byte_at(jpeg, i++));
            }
        } else if (marker == 0xC0) {
            // The frame header has two bytes of marker, two of length, one of precision and two
            // each of height and width, which puts the component count at offset 9. Each component
            // then takes three bytes, its number, sampling and table, so the first sampling byte
            // is at 11 and the next at 14.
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

// Quality is not recorded in a JPEG, so it is read off the tables: at quality 100 the usual
// scaling brings all entries down to 1. The sampling byte 0x11 means factors of one by one, which
// keeps colour at full resolution.
TEST(SaveImage, JpegUsesQuality100WithoutSubsamplingAndDropsAlpha) {
    image_data rgb = make_filled_image(16, 16, 3, {200, 30, 90});
    for (int channels : {3, 4}) {
        image_data image = channels == 3 ? copy_image(rgb) : add_alpha(rgb, 3);
        const std::string jpeg = encode_image(image, save_format::jpeg, usable_core_count());
        const jpeg_facts facts = read_jpeg_facts(jpeg);
        // The loop over the entries would pass on an empty list, so the tables must have been
        // found first. The component count does the same for the sampling loop.
        ASSERT_FALSE(facts.quantiser_entries.empty());
        for (int entry : facts.quantiser_entries) EXPECT_EQ(entry, 1);
        EXPECT_EQ(facts.components, 3) << channels;
        for (int sampling : facts.sampling) EXPECT_EQ(sampling, 0x11);
        image_data decoded = decode(jpeg);
        ASSERT_TRUE(has_image(decoded));
        EXPECT_EQ(decoded.channels, 3);
        // Both rounds are compared with the three-channel original, so alpha must not have altered
        // the colour. The image is one flat colour, which leaves little but the rounding of the
        // colour conversion, and a difference of 2 allows for that.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(sample_at(decoded, 8, 8, k), sample_at(rgb, 8, 8, k), 2);
    }
}

// Reads three bytes of the 18-byte Targa header: the image type at 2, the bits per pixel at 16 and
// the descriptor at 17. The descriptor's low four bits count the alpha bits, and bit 0x20 would
// put the origin at the top.
TEST(SaveImage, TargaIsRunLengthBottomUpWithAlphaKept) {
    for (int channels : {3, 4}) {
        image_data image = make_random_image(6, 4, channels, 30 + channels);
        const std::string tga = encode_image(image, save_format::targa, usable_core_count());
        ASSERT_GE(tga.size(), 18u);
        EXPECT_EQ(byte_at(tga, 2), 10);  // run-length true colour
        EXPECT_EQ(byte_at(tga, 16), channels * 8);
        EXPECT_EQ(byte_at(tga, 17) & 0x0F, channels == 4 ? 8 : 0);
        EXPECT_EQ(byte_at(tga, 17) & 0x20, 0);  // origin at the bottom
        // The decoder returns rows top first whatever the origin, so an exact match also shows
        // that the rows were written in the order the descriptor claims.
        image_data decoded = decode(tga);
        EXPECT_TRUE(same_image(decoded, image)) << channels;
    }
}

// The caller's format decides the bytes, and the extension in the name has no say, even when it
// names another format or is absent.
TEST(SaveImage, TheFormatNotTheNameChoosesTheFormat) {
    temp_folder folder;
    image_data image = make_random_image(4, 4, 3, 40);
    ASSERT_TRUE(save_image_utf8(image, folder.file("normals.png"), save_format::targa,
                                usable_core_count()));
    const std::string written = read_file_bytes(folder.path / "normals.png");
    // Comparing whole files relies on the encoder giving the same bytes each time for the same
    // image and format.
    EXPECT_EQ(written, encode_image(image, save_format::targa, usable_core_count()));
    ASSERT_TRUE(
        save_image_utf8(image, folder.file("noextension"), save_format::bmp, usable_core_count()));
    EXPECT_EQ(read_file_bytes(folder.path / "noextension").substr(0, 2), "BM");
    // A value outside the enumeration, as a careless cast could make.
    const operation_result bad = save_image_utf8(image, folder.file("bad-format"),
                                                 static_cast<save_format>(9), usable_core_count());
    EXPECT_EQ(bad.code, result_code::invalid_request);
    EXPECT_EQ(bad.reason, "unknown file format");
    // encode_image has no result code to return, so an empty string is its sign of failure.
    EXPECT_EQ(encode_image(image, static_cast<save_format>(9), usable_core_count()), "");
    // The format must be rejected before a file is made, or an empty one would be left under this
    // name.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "bad-format"));
}

// The listing shows that the save cleaned up after itself, since a temporary left behind would
// stand beside out.png.
TEST(SaveImage, ReplacesAnExistingFileAndLeavesNothingElse) {
    temp_folder folder;
    write_file_bytes(folder.path / "out.png", "old contents");
    image_data image = make_random_image(8, 8, 4, 50);
    ASSERT_TRUE(
        save_image_utf8(image, folder.file("out.png"), save_format::png, usable_core_count()));
    EXPECT_EQ(read_file_bytes(folder.path / "out.png"),
              encode_image(image, save_format::png, usable_core_count()));
    EXPECT_EQ(list_folder(folder.path), "out.png");
#ifndef _WIN32
    // The replaced file keeps the permissions it had.
    namespace fs = std::filesystem;
    // Read and write for the owner alone differs from what a new file gets under a common umask
    // such as 022. The save puts a new file in the old one's place, so these permissions survive
    // only if they are carried over.
    fs::permissions(folder.path / "out.png", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(
        save_image_utf8(image, folder.file("out.png"), save_format::bmp, usable_core_count()));
    EXPECT_EQ(fs::status(folder.path / "out.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// Each row of the table gives one bad request and the exact code and words expected for it. The
// folder is checked after the loop, so anything left by any of the cases is noticed.
TEST(SaveImage, FailuresAreReportedAndChangeNothing) {
    temp_folder folder;
    std::filesystem::create_directory(folder.path / "a folder");
    image_data image = make_random_image(8, 8, 3, 60);
    // The views do not own their pixels: they point into the image above, which must outlive the
    // table. The huge one claims 50000 * 50000 * 3 = 7.5 billion samples, beyond a 32-bit int,
    // over a buffer of only 192, so reading by its sizes would run far past the end.
    const struct {
        std::string path;
        image_view image;
        result_code code;
        const char* reason;
    } cases[] = {
        {folder.file("no such folder/out.png"), image, result_code::file_error,
         "no such file or folder"},
        {folder.file("a folder"), image, result_code::file_error, "is a folder, not a file"},
        {folder.file("empty.png"), image_view{}, result_code::invalid_request,
         "there is no image to save"},
        {"", image, result_code::invalid_request, "no file name was given"},
        // More samples than the writers can address: refused before any pixel is read.
        {folder.file("huge.png"), image_view{50000, 50000, 3, image.pixels},
         result_code::too_large_for_format, "the image is too large for the file format"},
    };
    for (const auto& c : cases) {
        const operation_result result =
            save_image_utf8(c.image, c.path, save_format::png, usable_core_count());
        EXPECT_EQ(result.code, c.code) << c.path;
        EXPECT_EQ(result.reason, c.reason) << c.path;
    }
    EXPECT_EQ(list_folder(folder.path), "a folder");
    // The folder given as a target must be untouched as well, with nothing put inside it.
    EXPECT_EQ(list_folder(folder.path / "a folder"), "");
}

#ifndef _WIN32
// The folder can be listed and entered but takes no new entries, so the save cannot make its
// temporary there. Root bypasses such permissions, and the test would then see the save succeed.
TEST(SaveImage, AFolderWithoutWritePermissionIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    temp_folder folder;
    std::filesystem::permissions(
        folder.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    image_data image = make_random_image(4, 4, 3, 61);
    const operation_result result =
        save_image_utf8(image, folder.file("out.png"), save_format::png, usable_core_count());
    EXPECT_EQ(result.code, result_code::file_error);
    EXPECT_EQ(result.reason, "permission denied");
    std::filesystem::permissions(folder.path, std::filesystem::perms::owner_all);
    EXPECT_EQ(list_folder(folder.path), "");
}
#endif

// Targa and JPEG hold width and height in 16 bits, so 65535 is the largest side and 65536 the
// first refused. Both sides of that limit are tried. PNG and BMP have 32-bit fields and must take
// 100000.
TEST(SaveImage, SizesAFormatCannotRecordAreRefusedBeforeAnythingIsWritten) {
    temp_folder folder;
    const struct {
        save_format format;
        int32_t width, height;
        bool refused;
    } cases[] = {
        {save_format::targa, 1, 100000, true}, {save_format::targa, 65536, 1, true},
        {save_format::jpeg, 100000, 1, true},  {save_format::jpeg, 1, 65536, true},
        {save_format::targa, 1, 65535, false}, {save_format::jpeg, 65535, 1, false},
        {save_format::png, 100000, 1, false},  {save_format::bmp, 1, 100000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << static_cast<int>(c.format) << ": " << c.width << " x " << c.height);
        image_data image = make_random_image(c.width, c.height, 3, 80);
        const std::filesystem::path target = folder.path / "out";
        // The old contents are written afresh for each case, as an accepted save before it has
        // replaced them.
        write_file_bytes(target, "old contents");
        const operation_result result =
            save_image_utf8(image, path_to_utf8(target), c.format, usable_core_count());
        if (c.refused) {
            EXPECT_EQ(result.code, result_code::too_large_for_format);
            // The message has to state the limit, so that a user learns what size would work.
            EXPECT_NE(result.reason.find("at most 65535 pixels a side"), std::string::npos)
                << result.reason;
            EXPECT_EQ(read_file_bytes(target), "old contents");
            EXPECT_EQ(encode_image(image, c.format, usable_core_count()), "");
            // A stream cannot be rolled back, so the refusal has to come before even a header goes
            // out.
            std::ostringstream stream;
            EXPECT_EQ(save_image_to_stream(image, c.format, usable_core_count(), stream).code,
                      result_code::too_large_for_format);
            EXPECT_EQ(stream.str(), "");
        } else {
            ASSERT_TRUE(result) << result.reason;
            // The header records the sizes as they are.
            const std::string written = read_file_bytes(target);
            int width = 0, height = 0, channels = 0;
            // Only the header is parsed here, which is enough to see a size that was cut to 16
            // bits: 100000 would come back as 34464.
            ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(written.data()),
                                              static_cast<int>(written.size()), &width, &height,
                                              &channels));
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
        EXPECT_EQ(list_folder(folder.path), "out");
    }
}

// An image the save's own check lets through (its samples fit an int) but the
// PNG encoder refuses: the save reports the encoder's result as it is, in
// every form, with nothing written. The view's pixels are one pixel's: the
// sizes are refused before any pixel is read.
TEST(SaveImage, TheEncodersOwnFailureReachesTheCaller) {
    // 23170 is the largest side for which a square image of four channels fits an int: 23170 *
    // 23170 * 4 = 2147395600, below 2147483647, while 23171 gives 2147580964.
    static const uint8_t pixel[4] = {1, 2, 3, 4};
    const image_view legal_composite{23170, 23170, 4, pixel};
    // A precondition of the test: if the save's own check refused this view, the encoder would not
    // be reached and the comparisons below would prove nothing.
    ASSERT_TRUE(check_image_for_format(legal_composite, save_format::png));
    // Calls the encoder directly, with a sink that drops the bytes, to get the result the other
    // forms are measured against.
    const operation_result encoders = write_png(
        legal_composite, [](const uint8_t*, size_t) {}, usable_core_count());
    ASSERT_EQ(encoders.code, result_code::too_large_for_format);
    EXPECT_NE(encoders.reason.find("PNG"), std::string::npos) << encoders.reason;

    temp_folder folder;
    const std::filesystem::path target = folder.path / "composite.png";
    write_file_bytes(target, "old contents");
    // The same view now goes through the file, stream and string forms. The first two must hand on
    // both code and reason unchanged, and the string form, having neither, gives an empty string.
    const operation_result saved = save_image_utf8(legal_composite, path_to_utf8(target),
                                                   save_format::png, usable_core_count());
    EXPECT_EQ(saved.code, encoders.code);
    EXPECT_EQ(saved.reason, encoders.reason);
    EXPECT_EQ(read_file_bytes(target), "old contents");
    EXPECT_EQ(list_folder(folder.path), "composite.png");

    std::ostringstream stream;
    const operation_result streamed =
        save_image_to_stream(legal_composite, save_format::png, usable_core_count(), stream);
    EXPECT_EQ(streamed.code, encoders.code);
    EXPECT_EQ(streamed.reason, encoders.reason);
    EXPECT_EQ(stream.str(), "");
    EXPECT_EQ(encode_image(legal_composite, save_format::png, usable_core_count()), "");
}

// Every code has a reason of its own, which a failure without a detail
// gives and a detail follows.
TEST(OperationResult, EveryCodeHasItsOwnPlainReason) {
    std::vector<std::string> reasons;
    // Counts from 0 to out_of_memory, which therefore has to stay the last code, with no gaps
    // before it. A code added after it would go untested.
    for (int c = 0; c <= static_cast<int>(result_code::out_of_memory); ++c) {
        const result_code code = static_cast<result_code>(c);
        const std::string reason(describe(code));
        EXPECT_FALSE(reason.empty()) << c;
        // Compares with the reasons gathered so far, so each pair of codes is compared once.
        for (const std::string& other : reasons) EXPECT_NE(reason, other) << c;
        reasons.push_back(reason);
        // The two ways to build a failure must agree: the plain reason alone, or the reason, a
        // colon and a space, then the detail.
        EXPECT_EQ(failed(code).reason, reason);
        EXPECT_EQ(failed_with_detail(code, "the detail").reason, reason + ": the detail");
    }
}

// The stream form must match the string form byte for byte in all four formats, with nothing added
// around the image.
TEST(SaveImage, AStreamReceivesExactlyTheEncodedBytes) {
    image_data image = make_random_image(7, 5, 4, 81);
    for (save_format format :
         {save_format::bmp, save_format::png, save_format::jpeg, save_format::targa}) {
        std::ostringstream stream;
        ASSERT_TRUE(save_image_to_stream(image, format, usable_core_count(), stream));
        EXPECT_EQ(stream.str(), encode_image(image, format, usable_core_count()))
            << static_cast<int>(format);
    }
    // With badbit set beforehand, writes do nothing, and by default the stream throws nothing. The
    // save has to look at the stream's state to learn that the bytes were lost.
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    const operation_result result =
        save_image_to_stream(image, save_format::png, usable_core_count(), broken);
    EXPECT_EQ(result.code, result_code::file_error);
    EXPECT_EQ(result.reason, "the output could not be written");
}

// What a target is made of before the save, what the save must say, and what
// must be found afterwards.
struct target_case {
    const char* name;
    // Sets up the empty folder and returns the path to save to, which may lie outside that folder.
    std::function<std::filesystem::path(const std::filesystem::path& folder)> prepare;
    const char* reason;  // nullptr: the save succeeds
    // Runs whether or not the save succeeded. It gets the encoded PNG to compare with, which cases
    // that expect a refusal ignore.
    std::function<void(const std::filesystem::path& folder, const std::string& expected)> check;
};

// A file with old contents: the target of most cases.
std::filesystem::path old_file(const std::filesystem::path& path) {
    write_file_bytes(path, "old contents");
    return path;
}

void expect_contents(const std::filesystem::path& path, const std::string& expected) {
    EXPECT_EQ(read_file_bytes(path), expected) << path_to_utf8(path);
}

// Saves the same image to each target in turn. Every case gets a temporary folder of its own, so a
// listing holds only what that case made. The image is encoded once beforehand, and that string is
// what a successful save must leave in the file.
void run_target_cases(const std::vector<target_case>& cases) {
    image_data image = make_random_image(9, 6, 3, 82);
    const std::string expected = encode_image(image, save_format::png, usable_core_count());
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder folder;
        const std::filesystem::path target = c.prepare(folder.path);
        const operation_result result =
            save_image_utf8(image, path_to_utf8(target), save_format::png, usable_core_count());
        // The expectations here do not stop the test, so the case's own check still runs after a
        // surprise and shows what the save left in the folder.
        if (c.reason == nullptr) {
            EXPECT_TRUE(result) << result.reason;
        } else {
            EXPECT_EQ(result.code, result_code::file_error);
            EXPECT_EQ(result.reason, c.reason);
        }
        c.check(folder.path, expected);
    }
}

// The length includes the extension: long_name(250) is 246 letters and ".png". It must be at least
// 4, because the subtraction is unsigned and would wrap to a huge count.
std::string long_name(size_t length) { return std::string(length - 4, 'n') + ".png"; }

// Covers new and existing files, names up to the limit, and a folder. A name of 255 bytes is the
// longest that common Linux file systems accept, so 255 must save and 256 must be refused with a
// clear reason.
TEST(SaveImage, TargetsOfEveryKind) {
    namespace fs = std::filesystem;
    std::vector<target_case> cases = {
        {"a new file", [](const fs::path& f) { return f / "new.png"; }, nullptr,
         [](const fs::path& f, const std::string& expected) {
             expect_contents(f / "new.png", expected);
             EXPECT_EQ(list_folder(f), "new.png");
         }},
        {"an existing file", [](const fs::path& f) { return old_file(f / "old.png"); }, nullptr,
         [](const fs::path& f, const std::string& expected) {
             expect_contents(f / "old.png", expected);
             EXPECT_EQ(list_folder(f), "old.png");
         }},
        // The temporary has a short name of its own, so the longest name a
        // folder entry may have still saves.
        {"a 250-byte name", [](const fs::path& f) { return old_file(f / long_name(250)); }, nullptr,
         [](const fs::path& f, const std::string& expected) {
             expect_contents(f / long_name(250), expected);
             EXPECT_EQ(list_folder(f), long_name(250));
         }},
        {"a 255-byte name", [](const fs::path& f) { return f / long_name(255); }, nullptr,
         [](const fs::path& f, const std::string& expected) {
             expect_contents(f / long_name(255), expected);
             EXPECT_EQ(list_folder(f), long_name(255));
         }},
        {"a folder",
         [](const fs::path& f) {
             fs::create_directory(f / "inside");
             // The file inside shows that the folder was neither emptied nor replaced.
             old_file(f / "inside" / "keep");
             return f / "inside";
         },
         "is a folder, not a file",
         [](const fs::path& f, const std::string&) {
             EXPECT_EQ(list_folder(f), "inside");
             EXPECT_EQ(list_folder(f / "inside"), "keep");
         }},
    };
    // Names are counted in bytes on Linux, in UTF-16 units on Windows.
#ifndef _WIN32
    cases.push_back({"a 256-byte name", [](const fs::path& f) { return f / long_name(256); },
                     "the name is too long",
                     [](const fs::path& f, const std::string&) { EXPECT_EQ(list_folder(f), ""); }});
#endif
    run_target_cases(cases);
}

#ifndef _WIN32
// A new pipe or device node at `path`.
std::filesystem::path special_file(const std::filesystem::path& path, mode_t mode, dev_t device) {
    // A pipe can be made by any user and its device number is ignored. A device node needs
    // privileges, so the character device case below is added only for root.
    EXPECT_EQ(::mknod(path.c_str(), mode, device), 0) << std::strerror(errno);
    return path;
}

// Binding is what creates the socket's entry in the folder; nothing needs to listen or connect.
std::filesystem::path unix_socket(const std::filesystem::path& path) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // On Linux sun_path has room for 108 bytes with the terminator, and snprintf cuts a longer
    // path short. The folder's path therefore has to be short, or the entry would be made under
    // another name.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(listener);  // the socket's entry stays in the folder
    return path;
}

// Takes the link first and its destination second, the reverse of create_symlink. The destination
// is stored as given: a relative one is resolved from the link's own folder, and it need not exist
// yet.
std::filesystem::path link_to(const std::filesystem::path& link, const std::filesystem::path& to) {
    std::filesystem::create_symlink(to, link);
    return link;
}

// Looks at the link itself without following it and compares its stored text. If it cannot be
// read, the path comes back empty and the comparison fails, so the error code can be ignored.
void expect_link(const std::filesystem::path& link, const std::filesystem::path& to) {
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << path_to_utf8(link);
    std::error_code ignored;
    EXPECT_EQ(std::filesystem::read_symlink(link, ignored), to) << path_to_utf8(link);
}

// Uses lstat, so a link is reported as a link and not as what it leads to. A missing entry gives
// 0, which equals none of the S_IF kinds.
mode_t kind_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & S_IFMT;
}

// Two rules are tested together: a save through a link changes the file at its end and keeps the
// link, and a target that exists but is no regular file is refused and left in place.
TEST(SaveImage, SymbolicLinksAreWrittenThroughAndNonFilesRefused) {
    namespace fs = std::filesystem;
    const char* not_a_file = "is a device, pipe or socket, not a file";
    std::vector<target_case> cases = {
        {"a link to a file beside it",
         [](const fs::path& f) {
             old_file(f / "real.png");
             return link_to(f / "link.png", "real.png");
         },
         nullptr,
         [](const fs::path& f, const std::string& expected) {
             expect_link(f / "link.png", "real.png");
             expect_contents(f / "real.png", expected);
             EXPECT_EQ(list_folder(f), "link.png real.png");
         }},
        // The temporary goes in the folder of the file replaced, so the
        // replacement is one rename there.
        {"a chain of links into another folder",
         [](const fs::path& f) {
             fs::create_directory(f / "elsewhere");
             old_file(f / "elsewhere" / "real.png");
             // The first link is absolute and the second relative, so "real.png" must be resolved
             // from elsewhere. Resolving it from the outer folder would create a second real.png
             // there, which the listing would show.
             link_to(f / "elsewhere" / "middle.png", "real.png");
             return link_to(f / "link.png", f / "elsewhere" / "middle.png");
         },
         nullptr,
         [](const fs::path& f, const std::string& expected) {
             expect_link(f / "link.png", f / "elsewhere" / "middle.png");
             expect_link(f / "elsewhere" / "middle.png", "real.png");
             expect_contents(f / "elsewhere" / "real.png", expected);
             EXPECT_EQ(list_folder(f), "elsewhere link.png");
             EXPECT_EQ(list_folder(f / "elsewhere"), "middle.png real.png");
         }},
        {"a link to a file not there yet",
         [](const fs::path& f) { return link_to(f / "link.png", "later.png"); }, nullptr,
         [](const fs::path& f, const std::string& expected) {
             // The link must survive and the file it names must appear. A save that renamed its
             // temporary over the link would leave a regular file called link.png.
             expect_link(f / "link.png", "later.png");
             expect_contents(f / "later.png", expected);
             EXPECT_EQ(list_folder(f), "later.png link.png");
         }},
        {"links that go round",
         [](const fs::path& f) {
             // A link may name something that does not exist, so b can be made before a.
             link_to(f / "b", "a");
             return link_to(f / "a", "b");
         },
         "the symbolic links go round in a loop",
         [](const fs::path& f, const std::string&) {
             expect_link(f / "a", "b");
             expect_link(f / "b", "a");
             EXPECT_EQ(list_folder(f), "a b");
         }},
        {"a pipe", [](const fs::path& f) { return special_file(f / "pipe", S_IFIFO | 0666, 0); },
         not_a_file,
         [](const fs::path& f, const std::string&) {
             // The kind is checked with lstat and the pipe is not read, because opening a pipe for
             // reading waits until something opens it for writing.
             EXPECT_EQ(kind_of(f / "pipe"), S_IFIFO);
             EXPECT_EQ(list_folder(f), "pipe");
         }},
        {"a link to a pipe",
         [](const fs::path& f) {
             special_file(f / "pipe", S_IFIFO | 0666, 0);
             return link_to(f / "link", "pipe");
         },
         not_a_file,
         [](const fs::path& f, const std::string&) {
             EXPECT_EQ(kind_of(f / "pipe"), S_IFIFO);
             expect_link(f / "link", "pipe");
             EXPECT_EQ(list_folder(f), "link pipe");
         }},
        {"a socket", [](const fs::path& f) { return unix_socket(f / "socket"); }, not_a_file,
         [](const fs::path& f, const std::string&) {
             EXPECT_EQ(kind_of(f / "socket"), S_IFSOCK);
             EXPECT_EQ(list_folder(f), "socket");
         }},
    };
    // A character device of our own where we may make one (the null device's
    // numbers); otherwise the system's, which then cannot be renamed over anyway.
    if (geteuid() == 0) {
        cases.push_back({"a character device",
                         [](const fs::path& f) {
                             return special_file(f / "null", S_IFCHR | 0666, makedev(1, 3));
                         },
                         not_a_file,
                         [](const fs::path& f, const std::string&) {
                             EXPECT_EQ(kind_of(f / "null"), S_IFCHR);
                             EXPECT_EQ(list_folder(f), "null");
                         }});
    } else {
        // This target is outside the case's folder, which therefore has to stay empty.
        cases.push_back({"the null device", [](const fs::path&) { return fs::path("/dev/null"); },
                         not_a_file,
                         [](const fs::path& f, const std::string&) {
                             EXPECT_EQ(kind_of("/dev/null"), S_IFCHR);
                             EXPECT_EQ(list_folder(f), "");
                         }});
    }
    run_target_cases(cases);
}

// Drives the replacement directly, step by step: begin, write, move, commit. Stopping between the
// steps lets the test look at the temporary while it exists, which a finished save does not allow.
TEST(SaveImage, TheTemporaryIsUnnamedWhereTheFileSystemAllowsAndShortOtherwise) {
    temp_folder folder;
    const std::filesystem::path target = folder.path / long_name(250);
    old_file(target);
    for (temporary_naming naming :
         {temporary_naming::unnamed_where_possible, temporary_naming::named}) {
        SCOPED_TRACE(naming == temporary_naming::named ? "named" : "unnamed");
        file_replacement file;
        ASSERT_TRUE(begin_file_replacement(file, target, naming));
        const std::string bytes(200000, 'x');  // more than the buffer holds: some is on disk
        write_to_replacement(file, bytes.data(), bytes.size());
        if (naming == temporary_naming::named) {
            // The temporary's name does not grow with the target's.
            ASSERT_EQ(temporary_name_of(file).parent_path(), folder.path);
            // The target's name has 250 bytes here, so a temporary named after it with a suffix
            // could pass the limit of 255. A fixed size of 22 avoids that for any target.
            EXPECT_EQ(temporary_name_of(file).filename().string().size(), 22u)
                << path_to_utf8(temporary_name_of(file));
            EXPECT_TRUE(std::filesystem::exists(temporary_name_of(file)));
        } else {
            // These file systems allow unnamed files; others fall back to a name.
            struct statfs system {};
            ASSERT_EQ(::statfs(folder.path.c_str(), &system), 0);
            const bool allows_unnamed = system.f_type == 0xEF53 ||      // ext2, 3, 4
                                        system.f_type == 0x01021994 ||  // tmpfs
                                        system.f_type == 0x58465342 ||  // XFS
                                        system.f_type == 0x9123683E;    // Btrfs
            // The demand goes one way only: the file systems listed must give an unnamed
            // temporary, while on others either kind is accepted.
            if (allows_unnamed) {
                EXPECT_TRUE(has_unnamed_temporary(file));
            }
            if (has_unnamed_temporary(file)) {
                EXPECT_EQ(list_folder(folder.path), long_name(250));
            }
            EXPECT_EQ(list_folder(folder.path), long_name(250));
        }
        // Moving hands over the temporary. The source must then report that it replaces nothing,
        // so that its destruction does not touch the file the new owner is about to commit.
        file_replacement moved = std::move(file);
        EXPECT_FALSE(is_replacing(file));
        ASSERT_TRUE(commit_file_replacement(moved));
        EXPECT_EQ(read_file_bytes(target), bytes);
        EXPECT_EQ(list_folder(folder.path), long_name(250));
    }
    // A replacement that is dropped leaves nothing and the target as it was.
    for (temporary_naming naming :
         {temporary_naming::unnamed_where_possible, temporary_naming::named}) {
        {
            // The inner block ends the object's life without a commit, so its destructor has to
            // discard the temporary before the checks below.
            file_replacement file;
            ASSERT_TRUE(begin_file_replacement(file, target, naming));
            write_to_replacement(file, "abandoned", 9);
        }
        // The expected contents are those committed by the loop above, so the two loops must run
        // in this order.
        EXPECT_EQ(read_file_bytes(target), std::string(200000, 'x'));
        EXPECT_EQ(list_folder(folder.path), long_name(250));
    }
}
#endif

// Folders prepared by the test fixture: a small tmpfs that fills up, and a
// read-only one. Where mounting was refused the tests skip.
std::string fixture_folder(const char* name) {
    // The variable names a parent folder with one subfolder for each kind of disk. A file called
    // "ready" in the subfolder says that it was prepared; without it, the result is an empty
    // string and the caller skips.
    const char* value = std::getenv("QUILLFEN_TEST_DISKS");
    if (value == nullptr || *value == '\0') return {};
    const std::filesystem::path path = path_from_utf8(value) / name;
    // With an error code, a path that cannot be examined counts as not prepared instead of
    // throwing.
    std::error_code error;
    if (!std::filesystem::exists(path / "ready", error)) return {};
    return path_to_utf8(path);
}

// Runs out of space while saving over an existing file and while making a new one. The old file
// must keep its bytes, and the new name must not appear.
TEST(SaveImage, AFullDiskKeepsTheOldFileAndLeavesNoPartialOne) {
    const std::string disk = fixture_folder("small");
    if (disk.empty()) GTEST_SKIP() << "no small disk mounted";
    const std::filesystem::path folder = path_from_utf8(disk);
    const std::string target = path_to_utf8(folder / "keep.bmp");
    image_data small = make_random_image(8, 8, 3, 70);
    // The small image is saved while there is room, and its bytes are the reference that each
    // failed save must leave intact.
    ASSERT_TRUE(save_image_utf8(small, target, save_format::bmp, usable_core_count()));
    const std::string before = read_file_bytes(folder / "keep.bmp");

    // Random samples matter here: a smooth image could compress well enough to fit on the disk as
    // PNG, Targa or JPEG.
    image_data large = make_random_image(512, 512, 3, 71);  // 768 KiB, more than the disk holds
    for (save_format format :
         {save_format::bmp, save_format::png, save_format::targa, save_format::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        const operation_result result = save_image_utf8(large, target, format, usable_core_count());
        EXPECT_EQ(result.code, result_code::file_error);
        EXPECT_EQ(result.reason, "the disk is full");
        EXPECT_EQ(read_file_bytes(folder / "keep.bmp"), before);
        EXPECT_EQ(list_folder(folder), "keep.bmp ready");
        EXPECT_FALSE(
            save_image_utf8(large, path_to_utf8(folder / "new.tga"), format, usable_core_count()));
        EXPECT_EQ(list_folder(folder), "keep.bmp ready");
    }
    // This folder is shared between tests and outlives them, so the file is removed to leave only
    // "ready" for the next one.
    std::filesystem::remove(folder / "keep.bmp");
}

// The whole encoded file fits in the write buffer but not on the disk, so the
// disk fills only when the last of it is written at the commit: the target must
// not have been touched before then.
TEST(SaveImage, AFileThatFitsTheBufferButNotTheDiskKeepsTheOldFile) {
    const std::string disk = fixture_folder("small");
    if (disk.empty()) GTEST_SKIP() << "no small disk mounted";
    const std::filesystem::path folder = path_from_utf8(disk);
    const std::filesystem::path target = folder / "keep.bmp";
    image_data small = make_random_image(8, 8, 3, 73);
    ASSERT_TRUE(
        save_image_utf8(small, path_to_utf8(target), save_format::bmp, usable_core_count()));
    const std::string before = read_file_bytes(target);

    // Ballast that fills the disk, then shrunk to leave a few KiB free. (The
    // free space is found by filling, as Wine reports another drive's for this
    // folder.)
    const std::filesystem::path ballast = folder / "ballast";
    {
        std::ofstream out(ballast, std::ios::binary);
        const std::string chunk(4096, 'b');
        // Flushing after each chunk makes the full disk show at once, as the stream then fails and
        // the loop ends. Without it, bytes could sit in the stream's buffer and the failure would
        // come later.
        while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && out.flush()) {
        }
    }
    // The size is read back from the file, since the last chunk may have been written only in
    // part.
    const std::uintmax_t filled = std::filesystem::file_size(ballast);
    constexpr std::uintmax_t left = 8192;
    ASSERT_GT(filled, left);
    std::filesystem::resize_file(ballast, filled - left);

    image_data image = make_random_image(100, 100, 3, 74);  // about 30 KB in every format
    for (save_format format :
         {save_format::bmp, save_format::png, save_format::targa, save_format::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        const size_t size = encode_image(image, format, usable_core_count()).size();
        // The two bounds hold the test to its purpose. Above 16384 bytes, the image cannot fit in
        // the 8192 freed, even with some slack. Below 65536, it stays in the write buffer until
        // the commit.
        ASSERT_GT(size, 2 * left);
        ASSERT_LT(size, 65536u);
        const operation_result result =
            save_image_utf8(image, path_to_utf8(target), format, usable_core_count());
        EXPECT_EQ(result.code, result_code::file_error);
        EXPECT_EQ(result.reason, "the disk is full");
        EXPECT_EQ(read_file_bytes(target), before);
        EXPECT_EQ(list_folder(folder), "ballast keep.bmp ready");
    }
    // Both files go, so that the shared disk has its space back for other tests.
    std::filesystem::remove(folder / "ballast");
    std::filesystem::remove(target);
}

#ifdef _WIN32
// The file `path` leads to, as the system resolves it.
std::filesystem::path final_path_of(const std::filesystem::path& path) {
    // An access of 0 asks only for information about the file, and sharing everything avoids
    // clashes with other handles. Links are followed, as no flag asks for the link itself, and the
    // backup flag lets folders be opened too.
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    wchar_t text[1024] = {};
    // The call returns 0 on failure and the size it needs when the buffer is too small, so only a
    // length between 1 and 1023 means that text holds the whole path.
    const DWORD length = GetFinalPathNameByHandleW(handle, text, 1024, 0);
    CloseHandle(handle);
    return length > 0 && length < 1024 ? std::filesystem::path(text) : std::filesystem::path();
}

// Links and pipes that the host made (Wine shows a link as the file it names
// and a pipe as no file at all), and the null device.
TEST(SaveImage, LinksPipesAndDevicesOnWindows) {
    const std::string special = fixture_folder("special");
    if (special.empty()) GTEST_SKIP() << "no folder of special targets prepared";
    const std::filesystem::path folder = path_from_utf8(special);
    image_data image = make_random_image(9, 6, 3, 83);
    const std::string expected = encode_image(image, save_format::png, usable_core_count());

    // Saving through the link must change real.png, the file at its other end.
    const operation_result through_link = save_image_utf8(image, path_to_utf8(folder / "link.png"),
                                                          save_format::png, usable_core_count());
    EXPECT_TRUE(through_link) << through_link.reason;
    EXPECT_EQ(read_file_bytes(folder / "real.png"), expected);
    // The link is kept: it still leads to the file.
    EXPECT_EQ(final_path_of(folder / "link.png").filename(), L"real.png");

    // NUL is a device name that Windows recognises without any folder, so it is tried as it
    // stands.
    for (const std::filesystem::path& target : {folder / "pipe", std::filesystem::path(L"NUL")}) {
        const operation_result refused =
            save_image_utf8(image, path_to_utf8(target), save_format::png, usable_core_count());
        EXPECT_EQ(refused.code, result_code::file_error) << path_to_utf8(target);
        EXPECT_EQ(refused.reason, "is a device, pipe or socket, not a file")
            << path_to_utf8(target);
    }
    // The pipe must still be listed, and no temporary may remain from the saves or the refusals.
    EXPECT_EQ(list_folder(folder), "link.png pipe ready real.png");
}
#endif

// The save must fail with a reason that points to the cause. Two are accepted, because systems
// differ in whether they report a read-only disk as such or as a lack of permission.
TEST(SaveImage, AReadOnlyDiskIsReported) {
    const std::string disk = fixture_folder("read-only");
    if (disk.empty()) GTEST_SKIP() << "no read-only disk mounted";
    image_data image = make_random_image(4, 4, 3, 72);
    const operation_result result =
        save_image_utf8(image, path_to_utf8(path_from_utf8(disk) / "out.png"), save_format::png,
                        usable_core_count());
    EXPECT_TRUE(result.reason == "the disk is read-only" || result.reason == "permission denied")
        << result.reason;
    // Only the marker from the preparation may be there: no out.png and no temporary.
    EXPECT_EQ(list_folder(path_from_utf8(disk)), "ready");
}

}  // namespace
