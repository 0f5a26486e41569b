#include "io/image_loading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io/decode/image_probe.h"
#include "io/files/path_conversion.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/support/address_space_cap.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

std::string bytes_of(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Loads `bytes` written to a real file; the same bytes from memory must give
// the same result.
loaded_image load_file_bytes(const temp_folder& folder, const std::string& name,
                             const std::string& bytes) {
    write_file_bytes(path_from_utf8(folder.file(name)), bytes);
    loaded_image loaded = load_image_utf8(folder.file(name));
    loaded_image from_memory = load_image_from_memory(bytes);
    EXPECT_EQ(from_memory.result.code, loaded.result.code) << name;
    EXPECT_EQ(from_memory.result.reason, loaded.result.reason) << name;
    EXPECT_TRUE(same_image(from_memory.image, loaded.image)) << name;
    return loaded;
}

image_data load_bytes(const temp_folder& folder, const std::string& name,
                      const std::string& bytes) {
    return load_file_bytes(folder, name, bytes).image;
}

void expect_pixels(const image_data& image, int channels, const std::string& expected) {
    ASSERT_TRUE(has_image(image));
    ASSERT_EQ(image.channels, channels);
    ASSERT_EQ(image_byte_count(image.width, image.height, image.channels), expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.pixels), expected.size()), expected);
}

void expect_loads(image_data image, int channels, const std::string& expected) {
    expect_pixels(image, channels, expected);
}

// Grey images widen to colour right after decoding: the blend and the display
// only ever see 3 or 4 channels.
TEST(LoadImage, GreyWidensToThreeAndGreyAlphaToFourChannels) {
    temp_folder folder;
    image_data grey = load_bytes(folder, "grey.png", build_png(2, 1, 8, 0, bytes_of({10, 200}), 2));
    expect_pixels(grey, 3, bytes_of({10, 10, 10, 200, 200, 200}));
    image_data grey_alpha =
        load_bytes(folder, "ga.png", build_png(2, 1, 8, 4, bytes_of({10, 1, 200, 2}), 4));
    expect_pixels(grey_alpha, 4, bytes_of({10, 10, 10, 1, 200, 200, 200, 2}));
    image_data rgba =
        load_bytes(folder, "rgba.png", build_png(1, 1, 8, 6, bytes_of({1, 2, 3, 4}), 4));
    expect_pixels(rgba, 4, bytes_of({1, 2, 3, 4}));
    image_data pgm =
        load_bytes(folder, "grey.pgm", build_pnm('5', "\n2 1\n255\n", bytes_of({7, 250})));
    expect_pixels(pgm, 3, bytes_of({7, 7, 7, 250, 250, 250}));
    for (image_data* image : {&grey, &grey_alpha, &rgba, &pgm}) release_image(*image);
}

TEST(LoadImage, FormatComesFromContentNotTheName) {
    temp_folder folder;
    image_data image = load_bytes(folder, "map.jpg", build_png(1, 1, 8, 2, bytes_of({9, 8, 7}), 3));
    expect_pixels(image, 3, bytes_of({9, 8, 7}));
}

TEST(LoadImage, TopRowComesFirst) {
    temp_folder folder;
    // Rows differ, so a flip on load would show.
    image_data source = make_random_image(3, 2, 3, 5);
    for (save_format format : {save_format::bmp, save_format::png, save_format::targa}) {
        const std::string name = "rows" + std::to_string(static_cast<int>(format));
        ASSERT_TRUE(save_image_utf8(source, folder.file(name), format, usable_core_count()));
        image_data loaded = load_image_utf8(folder.file(name)).image;
        EXPECT_TRUE(same_image(loaded, source)) << static_cast<int>(format);
    }
}

// 8-bit PNM files load as bytes; 16-bit ones are in tests/io/sixteen_bit_files_test.cpp.
TEST(LoadImage, EightBitPnmLoadsAndWiderSamplesAreRefused) {
    temp_folder folder;
    image_data ppm = load_bytes(folder, "ok.ppm",
                                build_pnm('6', " # made by hand\n1 1\n255\n", bytes_of({1, 2, 3})));
    expect_pixels(ppm, 3, bytes_of({1, 2, 3}));
    EXPECT_EQ(ppm.depth, 8);
    release_image(ppm);

    const struct {
        const char* name;
        std::string bytes;
    } wide[] = {
        {"deeper.ppm", build_pnm('6', "\n1 1\n65536\n", bytes_of({0, 0, 1, 0, 0, 2}))},
        {"deeper.pgm", build_pnm('5', "\n#c\n1 #c\n1\n#c\n1048575\n", bytes_of({0, 1, 2}))},
    };
    for (const auto& c : wide) {
        const loaded_image loaded = load_file_bytes(folder, c.name, c.bytes);
        EXPECT_EQ(loaded.image.pixels, nullptr) << c.name;
        EXPECT_EQ(loaded.image.width, 0) << c.name;
        EXPECT_EQ(loaded.result.code, result_code::unsupported_image) << c.name;
        EXPECT_NE(loaded.result.reason.find("more than 16 bits"), std::string::npos)
            << c.name << ": " << loaded.result.reason;
    }
}

TEST(LoadImage, RadianceValuesAreGammaMapped) {
    temp_folder folder;
    // RGBE (128, 64, 0, e=129): values 1.0, 0.5 and 0 -> 255, trunc(0.5^(1/2.2) * 255 + 0.5), 0.
    image_data image = load_bytes(folder, "sky.hdr", build_hdr_row(1, bytes_of({128, 64, 0, 129})));
    expect_pixels(image, 3, bytes_of({255, 186, 0}));
}

// The decoder hands every GIF and PSD over with four channels.
TEST(LoadImage, GifAndPsdArriveWithFourChannels) {
    temp_folder folder;
    // 1 x 1 GIF, two-colour palette, pixel 0 = (250, 20, 10).
    const std::string gif =
        bytes_of({'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 250,  20,   10, 0,   0,
                  0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0,  0x3B});
    image_data from_gif = load_bytes(folder, "dot.gif", gif);
    expect_pixels(from_gif, 4, bytes_of({250, 20, 10, 255}));

    // 2 x 1 RGB PSD, 8 bits, raw planes.
    std::string psd = "8BPS" + bytes_of({0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2,
                                         0, 8, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    psd += bytes_of({11, 12, 21, 22, 31, 32});  // red plane, green plane, blue plane
    image_data from_psd = load_bytes(folder, "two.psd", psd);
    expect_pixels(from_psd, 4, bytes_of({11, 21, 31, 255, 12, 22, 32, 255}));
}

struct bad_file_case {
    const char* name;
    std::string bytes;
    result_code code;
    const char* reason_part;  // what the reason must say
};

std::string truncated(const std::string& bytes, size_t keep) { return bytes.substr(0, keep); }

// `bytes` with one bit changed at `offset`.
std::string flipped(std::string bytes, size_t offset) {
    bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ 0x10);
    return bytes;
}

void expect_refused(const temp_folder& folder, const bad_file_case& c) {
    const loaded_image loaded = load_file_bytes(folder, c.name, c.bytes);
    EXPECT_EQ(loaded.image.pixels, nullptr) << c.name;
    EXPECT_EQ(loaded.image.width, 0) << c.name;
    EXPECT_EQ(loaded.image.height, 0) << c.name;
    EXPECT_EQ(loaded.image.channels, 0) << c.name;
    EXPECT_EQ(loaded.result.code, c.code) << c.name << ": " << loaded.result.reason;
    EXPECT_NE(loaded.result.reason.find(c.reason_part), std::string::npos)
        << c.name << ": " << loaded.result.reason;
}

// Each fails cleanly: the empty record, the code of its cause and a reason
// naming it.
TEST(LoadImage, BadFilesGiveTheEmptyRecordAndTheirCause) {
    temp_folder folder;
    image_data source = make_random_image(40, 30, 3, 9);
    const std::string png = encode_image(source, save_format::png, usable_core_count());
    const std::string bmp = encode_image(source, save_format::bmp, usable_core_count());
    const std::string jpeg = encode_image(source, save_format::jpeg, usable_core_count());
    const std::string tga = encode_image(source, save_format::targa, usable_core_count());
    release_image(source);

    const bad_file_case cases[] = {
        {"empty.png", "", result_code::empty_file, "the file is empty"},
        {"noise.png", "this is not an image at all, just words", result_code::not_an_image,
         "not an image format"},
        {"truncated-png.png", truncated(png, png.size() / 2), result_code::truncated, "truncated"},
        {"truncated-bmp.bmp", truncated(bmp, bmp.size() - 100), result_code::truncated,
         "truncated"},
        {"truncated-jpeg.jpg", truncated(jpeg, jpeg.size() / 2), result_code::truncated,
         "truncated"},
        {"truncated-tga.tga", truncated(tga, tga.size() / 2), result_code::truncated, "truncated"},
        {"header-only.png", truncated(png, 33), result_code::truncated, "truncated"},
        {"zero-width.bmp", build_bmp_header_only(0, 4, std::string(16, '\0')), result_code::damaged,
         "no pixels"},
        {"zero-height.bmp", build_bmp_header_only(4, 0, std::string(16, '\0')),
         result_code::damaged, "no pixels"},
        {"too-wide.png", build_png(1u << 25, 1, 8, 2, std::string(3, '\0'), 3),
         result_code::too_large, "too large"},
        {"bad-colour-type.png", build_png(1, 1, 8, 5, std::string(3, '\0'), 3),
         result_code::damaged, "damaged"},
    };
    for (const bad_file_case& c : cases) expect_refused(folder, c);
}

// Files that cost gigabytes or reach faults inside the decoder are refused
// before decoding, with what is wrong with them.
std::vector<bad_file_case> hostile_files() {
    const std::string pixel_png = build_png(2, 2, 8, 2, std::string(12, '\x40'), 6);
    // IHDR data starts at 16, IDAT data at 41.
    const int too_many_codes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0};
    std::string empty_first_data = png_signature();
    {
        const std::string whole = build_png(1, 1, 8, 2, std::string(3, '\x10'), 3);
        empty_first_data += whole.substr(8, 25);  // IHDR
        empty_first_data += png_chunk("IDAT", "");
        empty_first_data += whole.substr(33);  // IDAT, IEND
    }
    // JPEG parts: a grey component, one-code tables (a 1-bit code for
    // symbol 0), a quantisation table, and zero bytes of entropy-coded data.
    const int one_code[16] = {1};
    const std::string soi = "\xFF\xD8", eoi = "\xFF\xD9";
    const std::string grey = std::string("\x01\x11\x00", 3);
    const std::string dc_0 = jpeg_huffman_table(0x00, one_code, std::string(1, '\0'));
    const std::string ac_0 = jpeg_huffman_table(0x10, one_code, std::string(1, '\0'));
    const std::string ac_1 = jpeg_huffman_table(0x11, one_code, std::string(1, '\0'));
    const std::string steps = jpeg_quantisation_table(0);
    const std::string data(64, '\0');
    const int three_of_one_bit[16] = {3};
    const int one_too_many_at_three_bits[16] = {2, 0, 1};
    std::string comments;  // 1.2 MB of comment segments
    for (int i = 0; i < 18; ++i) comments += jpeg_segment(0xFE, std::string(65533, 'c'));
    // PNG chunks that only a checksum shows damaged: the transparency chunk
    // sets the alpha of the colour it names, text changes nothing seen.
    const std::string with_transparency = with_png_chunk_after_header(
        pixel_png, png_chunk("tRNS", std::string("\0\x40\0\x40\0\x40", 6)));
    const std::string with_text = with_png_chunk_after_header(
        pixel_png, png_chunk("tEXt", std::string("Comment\0by hand", 15)));
    return {
        // Headers promising more than the file holds.
        {"huge.hdr", build_hdr(13000, 13000, ""), result_code::truncated, "truncated"},
        {"huge-flat.hdr", build_hdr(40000, 4, std::string(16, '\x01')), result_code::truncated,
         "truncated"},
        {"huge.psd", build_psd(16000, 16000, 3, 8, 0, ""), result_code::truncated, "truncated"},
        {"huge-rle.psd", build_psd(16000, 16000, 3, 8, 1, "\x81\x00"), result_code::truncated,
         "truncated"},
        {"no-channels.psd", build_psd(16000, 16000, 0, 8, 0, ""), result_code::damaged,
         "no channels"},
        {"huge-rle.tga", build_tga(16000, 16000, 10, 24, "\xFF\x01\x02\x03\xFF"),
         result_code::truncated, "truncated"},
        {"huge.tga", build_tga(16000, 16000, 2, 24, ""), result_code::truncated, "truncated"},
        {"huge.bmp", build_bmp_header_only(16000, 16000, ""), result_code::truncated, "truncated"},
        {"huge.ppm", build_pnm('6', "\n16000 16000\n255\n", "abc"), result_code::truncated,
         "truncated"},
        {"huge.png", build_png(16000, 16000, 8, 6, std::string(64, '\0'), 64),
         result_code::truncated, "far too short"},
        {"huge.jpg", build_grey_jpeg(16000, 16000, std::string(10, '\0')), result_code::truncated,
         "truncated"},
        // Only entropy-coded data counts for a JPEG's pixels, not comments.
        {"comments-not-data.jpg",
         soi + steps + jpeg_frame(0xC0, 16000, 16000, grey) + comments + dc_0 + ac_0 +
             jpeg_scan(std::string("\x01\x00", 2)) + std::string(16, '\0') + eoi,
         result_code::truncated, "truncated"},
        {"comments-not-data-progressive.jpg",
         soi + steps + jpeg_frame(0xC2, 16000, 16000, grey) + comments + dc_0 +
             jpeg_scan(std::string("\x01\x00", 2), 0, 0) + std::string(16, '\0') + eoi,
         result_code::truncated, "truncated"},
        {"no-scan.jpg", soi + steps + jpeg_frame(0xC0, 8, 8, grey) + dc_0 + ac_0 + eoi,
         result_code::truncated, "truncated"},
        {"huge.pic", build_pic(16000, 16000, 0, 0xE0, "abc"), result_code::truncated, "truncated"},
        // Past what a composite may hold, even where the grey file itself would fit.
        {"wide-grey.pgm", build_pnm('5', "\n40000 20000\n255\n", ""), result_code::too_large,
         "2 GiB"},
        {"wide-grey.png", build_png(30000, 30000, 8, 0, std::string(64, '\0'), 64),
         result_code::too_large, "2 GiB"},
        // 16-bit samples take two bytes each: sizes that 8-bit files of the
        // same format may have are past what a composite holds.
        {"wide16.png", build_png(20000, 20000, 16, 2, std::string(64, '\0'), 64),
         result_code::too_large, "2 GiB"},
        {"wide16.pgm", build_pnm('5', "\n20000 20000\n65535\n", ""), result_code::too_large,
         "2 GiB"},
        {"wide16.psd", build_psd(20000, 20000, 3, 16, 0, ""), result_code::too_large, "2 GiB"},
        {"huge16.ppm", build_pnm('6', "\n16000 16000\n65535\n", "abcdef"), result_code::truncated,
         "truncated"},
        // Half of the bytes an 8-bit file of these sizes would need.
        {"half16.ppm", build_pnm('6', "\n100 100\n1000\n", std::string(30000, '\1')),
         result_code::truncated, "truncated"},
        {"huge16.psd", build_psd(16000, 16000, 3, 16, 0, std::string(16000, '\0')),
         result_code::truncated, "truncated"},
        {"huge16.png", build_png(16000, 16000, 16, 6, std::string(128, '\0'), 128),
         result_code::truncated, "far too short"},
        // The decoder reads run-length data a byte a sample.
        {"run16.psd",
         build_psd(1, 1, 3, 16, 1,
                   std::string("\0\2\0\2\0\2\x01\x0A\x0B\x01\x14\x15\x01\x1E\x1F", 15)),
         result_code::unsupported_image, "run-length"},
        {"huge.gif", std::string("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00;", 14), result_code::too_large,
         "2 GiB"},
        {"lowest-height.bmp", build_bmp_header_only(16, INT32_MIN, ""), result_code::too_large,
         "too large"},
        {"too-tall.hdr", build_hdr(8, 99999999999LL, ""), result_code::too_large, "too large"},
        // Damaged PIC files, which the decoder itself survives only when asked
        // for four channels.
        {"row-overrun.pic", build_pic(2, 1, 2, 0xE0, "\x05\x01\x02\x03"), result_code::damaged,
         "passes its row"},
        {"long-run-overrun.pic",
         build_pic(2, 1, 2, 0xE0, std::string("\x80\x01\x00\x01\x02\x03", 6)), result_code::damaged,
         "passes its row"},
        {"repeat-overrun.pic", build_pic(2, 1, 2, 0xE0, "\x83\x01\x02\x03"), result_code::damaged,
         "passes its row"},
        {"unknown-packet.pic", build_pic(2, 1, 7, 0xE0, "\x01\x02\x03\x04\x05\x06"),
         result_code::damaged, "unknown kind"},
        {"cut.pic", build_pic(4, 2, 1, 0xE0, "\x04\x01\x02\x03\x04"), result_code::truncated,
         "truncated"},
        // A run-length Radiance row cut short, on which the decoder never ends.
        {"cut-row.hdr", build_hdr(8, 1, std::string("\x02\x02\x00\x08\x88\x10", 6)),
         result_code::truncated, "truncated"},
        {"long-run.hdr", build_hdr(8, 1, std::string("\x02\x02\x00\x08\x8A\x10", 6)),
         result_code::damaged, "passes its row"},
        // Faults inside the decoder reached by malformed headers.
        {"huffman.jpg", build_jpeg_with_huffman_table(too_many_codes), result_code::damaged,
         "more than 256 codes"},
        {"overfull-huffman.jpg", build_jpeg_with_huffman_table(three_of_one_bit),
         result_code::damaged, "more codes than its code lengths allow"},
        {"overfull-huffman-at-three-bits.jpg",
         build_jpeg_with_huffman_table(one_too_many_at_three_bits), result_code::damaged,
         "more codes than its code lengths allow"},
        // Scans naming tables never filled, which the decoder would read.
        {"no-huffman.jpg",
         soi + steps + jpeg_frame(0xC0, 64, 64, grey) + jpeg_scan(std::string("\x01\x00", 2)) +
             data + eoi,
         result_code::damaged, "Huffman table that is not defined"},
        {"no-ac-table.jpg",
         soi + steps + jpeg_frame(0xC0, 64, 64, grey) + dc_0 +
             jpeg_scan(std::string("\x01\x00", 2)) + data + eoi,
         result_code::damaged, "Huffman table that is not defined"},
        {"ac-table-named-before-defined.jpg",
         soi + steps + jpeg_frame(0xC2, 64, 64, grey) + dc_0 +
             jpeg_scan(std::string("\x01\x00", 2), 0, 0) + data +
             jpeg_scan(std::string("\x01\x01", 2), 1, 63) + data + ac_1 + eoi,
         result_code::damaged, "Huffman table that is not defined"},
        {"no-quantisation.jpg",
         soi + jpeg_frame(0xC0, 64, 64, grey) + dc_0 + ac_0 +
             jpeg_scan(std::string("\x01\x00", 2)) + data + eoi,
         result_code::damaged, "quantisation table that is not defined"},
        // BMP depths and compressions the decoder does not read as they are.
        {"v5-48-bits.bmp", build_bmp(124, 26000, 26000, 48, -4, ""), result_code::unsupported_image,
         "48 bits a pixel are not supported"},
        {"two-bits.bmp", build_bmp(40, 16000, 16000, 2, 0, ""), result_code::unsupported_image,
         "2 bits a pixel are not supported"},
        {"negative-compression.bmp", build_bmp(40, 16000, 16000, 24, -4, ""),
         result_code::unsupported_image, "unknown compression (-4) are not supported"},
        {"run-lengths.bmp", build_bmp(40, 16, 16, 8, 1, std::string(1024, '\0')),
         result_code::unsupported_image, "run lengths of 8 bits are not supported"},
        {"bit-fields-24.bmp", build_bmp(108, 16, 16, 24, 3, std::string(1024, '\0')),
         result_code::unsupported_image, "bit fields of 24 bits a pixel are not supported"},
        {"empty-first-data.png", empty_first_data, result_code::unsupported_image,
         "first image data chunk is empty"},
        {"deep.pgm", build_pnm('5', "\n1 1\n99999999999999999999\n", "\1"),
         result_code::unsupported_image, "16 bits"},
        // Checksums.
        {"header-bit.png", flipped(pixel_png, 17), result_code::damaged, "IHDR chunk"},
        {"data-bit.png", flipped(pixel_png, 45), result_code::damaged, "IDAT chunk"},
        {"checksum-bit.png", flipped(pixel_png, pixel_png.size() - 13), result_code::damaged,
         "checksum"},
        // Ancillary chunks: signature, header chunk, then the chunk's length and type.
        {"transparency-bit.png", flipped(with_transparency, 33 + 8 + 1), result_code::damaged,
         "tRNS chunk"},
        {"text-bit.png", flipped(with_text, 33 + 8 + 3), result_code::damaged, "tEXt chunk"},
    };
}

TEST(LoadImage, HostileFilesAreRefusedBeforeDecodingWithTheirCause) {
    temp_folder folder;
    for (const bad_file_case& c : hostile_files()) expect_refused(folder, c);
}

// Refusing them costs no memory to speak of: with the address space capped at
// 100 MB above what is mapped, each is refused for its own cause, not for
// want of memory.
TEST(LoadImage, HostileFilesAreRefusedWithinAHundredMegabytes) {
    const std::vector<bad_file_case> cases = hostile_files();
    std::vector<loaded_image> results;
    results.reserve(cases.size());
    const bool capped = run_with_address_space_capped(100u << 20, [&] {
        for (const bad_file_case& c : cases) results.push_back(load_image_from_memory(c.bytes));
    });
    if (!capped) GTEST_SKIP() << "no address-space cap on this platform";
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(results[i].result.code, cases[i].code) << cases[i].name;
}

// Fills heap blocks of many sizes with `pattern` and frees them, so that the
// blocks a decode takes next hold it rather than what they held before.
void perturb_heap(uint8_t pattern) {
    std::vector<void*> blocks;
    for (size_t size = 16; size <= (size_t{1} << 18); size = size * 5 / 4 + 16)
        for (int i = 0; i < 3; ++i)
            if (void* block = std::malloc(size)) {
                std::memset(block, pattern, size);
                blocks.push_back(block);
            }
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
}

struct load_outcome {
    result_code code = result_code::ok;
    std::string reason;
    int32_t width = 0, height = 0, channels = 0;
    std::string pixels;
};

load_outcome outcome_of(const std::string& bytes) {
    loaded_image loaded = load_image_from_memory(bytes);
    load_outcome outcome{loaded.result.code,  loaded.result.reason,  loaded.image.width,
                         loaded.image.height, loaded.image.channels, {}};
    if (has_image(loaded.image))
        outcome.pixels.assign(
            reinterpret_cast<const char*>(loaded.image.pixels),
            image_byte_count(loaded.image.width, loaded.image.height, loaded.image.channels));
    return outcome;
}

// JPEG files that name tables they never define, or whose scans leave parts of
// the image uncoded, give the same result every time, whatever the heap held
// and whatever was decoded before them.
TEST(LoadImage, JpegResultsAreTheSameWhateverRanBefore) {
    const int one_code[16] = {1};
    const std::string soi = "\xFF\xD8", eoi = "\xFF\xD9";
    const std::string dc_0 = jpeg_huffman_table(0x00, one_code, std::string(1, '\0'));
    const std::string ac_0 = jpeg_huffman_table(0x10, one_code, std::string(1, '\0'));
    const std::string grey = std::string("\x01\x11\x00", 3);
    const std::string steps = jpeg_quantisation_table(0);
    std::vector<std::pair<std::string, std::string>> files;
    for (const bad_file_case& c : hostile_files())
        if (std::string(c.name).ends_with(".jpg")) files.emplace_back(c.name, c.bytes);
    // Loaded, with the parts no scan reaches left as the decoder's blocks start.
    files.emplace_back(
        "luma-only.jpg",
        soi + steps +
            jpeg_frame(0xC0, 16, 16, std::string("\x01\x11\x00\x02\x11\x00\x03\x11\x00", 9)) +
            dc_0 + ac_0 + jpeg_scan(std::string("\x01\x00", 2)) + std::string(4, '\0') + eoi);
    // A restart interval of one block, and no restart marker after the first:
    // the decoder ends the scan there.
    files.emplace_back("missing-restart.jpg",
                       soi + steps + jpeg_frame(0xC0, 64, 8, grey) + dc_0 + ac_0 +
                           jpeg_segment(0xDD, std::string("\0\1", 2)) +
                           jpeg_scan(std::string("\x01\x00", 2)) + std::string(2, '\0') + eoi);
    // Progressive AC with no DC scan before it.
    files.emplace_back("ac-only.jpg", soi + steps + jpeg_frame(0xC2, 16, 16, grey) + ac_0 +
                                          jpeg_scan(std::string("\x01\x00", 2), 1, 63) +
                                          std::string(2, '\0') + eoi);
    image_data other = make_random_image(37, 23, 3, 4);
    const std::string other_jpeg = encode_image(other, save_format::jpeg, usable_core_count());
    release_image(other);

    std::vector<load_outcome> first;
    for (const auto& file : files) first.push_back(outcome_of(file.second));
    for (const uint8_t pattern : {0xFF, 0xA5, 0x3C, 0x00}) {
        for (size_t i = 0; i < files.size(); ++i) {
            perturb_heap(pattern);
            ASSERT_TRUE(outcome_of(other_jpeg).code == result_code::ok);
            perturb_heap(pattern);
            const load_outcome again = outcome_of(files[i].second);
            const std::string name = files[i].first + " after pattern " + std::to_string(pattern);
            EXPECT_EQ(again.code, first[i].code) << name << ": " << again.reason;
            EXPECT_EQ(again.reason, first[i].reason) << name;
            EXPECT_EQ(again.width, first[i].width) << name;
            EXPECT_EQ(again.channels, first[i].channels) << name;
            EXPECT_TRUE(again.pixels == first[i].pixels) << name << ": other pixels";
        }
    }
    for (size_t i = files.size() - 3; i < files.size(); ++i)
        EXPECT_TRUE(first[i].code == result_code::ok) << files[i].first << ": " << first[i].reason;
}

// The files fuzzing found: each gives a sound result, within 100 MB where the
// address space can be capped.
TEST(LoadImage, FuzzingFindingsGiveSoundResults) {
    const std::filesystem::path folder = QUILLFEN_CRASHERS_FOLDER;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder.string();
    const struct {
        const char* name;
        result_code code;
    } findings[] = {
        {"bmp-negative-compression-reads-1-6-gib", result_code::unsupported_image},
        {"hdr-nul-in-header-never-ends", result_code::truncated},
        {"jpeg-bits-overdrawn-shift-past-width", result_code::damaged},
        {"jpeg-scan-with-an-undefined-huffman-table", result_code::damaged},
        {"pic-bad-packet-fills-2-gib", result_code::unsupported_image},
        {"psd-alpha-matte-float-to-byte", result_code::ok},
    };
    for (const auto& finding : findings) {
        const std::string bytes = read_file_bytes(folder / finding.name);
        ASSERT_FALSE(bytes.empty()) << finding.name;
        loaded_image loaded;
        if (!run_with_address_space_capped(100u << 20,
                                           [&] { loaded = load_image_from_memory(bytes); }))
            loaded = load_image_from_memory(bytes);
        EXPECT_EQ(loaded.result.code, finding.code) << finding.name << ": " << loaded.result.reason;
        EXPECT_EQ(has_image(loaded.image), finding.code == result_code::ok) << finding.name;
        EXPECT_EQ(loaded.result.reason.empty(), finding.code == result_code::ok) << finding.name;
    }
}

// Valid files of the formats whose headers are checked load, with the samples
// they hold.
TEST(LoadImage, CheckedFormatsLoad) {
    temp_folder folder;
    // PIC: raw RGB, and a pure run with alpha.
    expect_loads(
        load_bytes(folder, "rgb.pic", build_pic(2, 1, 0, 0xE0, "\x01\x02\x03\x04\x05\x06")), 3,
        bytes_of({1, 2, 3, 4, 5, 6}));
    expect_loads(load_bytes(folder, "run.pic", build_pic(2, 1, 1, 0xF0, "\x02\x09\x08\x07\x06")), 4,
                 bytes_of({9, 8, 7, 6, 9, 8, 7, 6}));
    // Targa: raw and run-length.
    expect_loads(load_bytes(folder, "raw.tga", build_tga(2, 1, 2, 24, "\x03\x02\x01\x06\x05\x04")),
                 3, bytes_of({1, 2, 3, 4, 5, 6}));
    expect_loads(load_bytes(folder, "run.tga", build_tga(3, 1, 10, 24, "\x82\x03\x02\x01")), 3,
                 bytes_of({1, 2, 3, 1, 2, 3, 1, 2, 3}));
    // PSD: run-length planes (one run of two samples per plane).
    expect_loads(load_bytes(folder, "run.psd",
                            build_psd(2, 1, 3, 8, 1,
                                      std::string("\0\2\0\2\0\2\xFF\x0A\xFF\x14\xFF\x1E", 12))),
                 4, bytes_of({10, 20, 30, 255, 10, 20, 30, 255}));
    // JPEG: one grey block, all zero coefficients.
    const loaded_image grey_block =
        load_file_bytes(folder, "grey.jpg", build_grey_jpeg(8, 8, std::string(1, '\0')));
    EXPECT_TRUE(grey_block.result.ok()) << grey_block.result.reason;
    EXPECT_EQ(grey_block.image.channels, 3);
    // Radiance: one run-length row of 8 pixels, each plane a single run.
    expect_loads(
        load_bytes(
            folder, "run.hdr",
            build_hdr(8, 1, std::string("\x02\x02\x00\x08\x88\x80\x88\x80\x88\x00\x88\x81", 12))),
        3, [] {
            std::string row;
            for (int i = 0; i < 8; ++i) row += bytes_of({255, 255, 0});
            return row;
        }());
    // PNG with a second, empty data chunk after the first.
    const std::string whole = build_png(1, 1, 8, 2, bytes_of({7, 8, 9}), 3);
    const std::string with_empty_chunk = whole.substr(0, whole.size() - 12) +
                                         png_chunk("IDAT", "") + whole.substr(whole.size() - 12);
    expect_loads(load_bytes(folder, "two-chunks.png", with_empty_chunk), 3, bytes_of({7, 8, 9}));
}
// The size probe reads the header through the same checks as a load: for
// every format it gives the sizes the load gives, top-down BMPs included.
TEST(ProbeImage, GivesTheSizesALoadGives) {
    temp_folder folder;
    image_data source = make_random_image(7, 5, 3, 21);
    image_data with_alpha = make_random_image(6, 4, 4, 22);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"rgb.png", encode_image(source, save_format::png, usable_core_count())},
        {"rgba.png", encode_image(with_alpha, save_format::png, usable_core_count())},
        {"rgb.bmp", encode_image(source, save_format::bmp, usable_core_count())},
        {"rgb.jpg", encode_image(source, save_format::jpeg, usable_core_count())},
        {"rgba.tga", encode_image(with_alpha, save_format::targa, usable_core_count())},
        {"top-down.bmp", build_bmp(40, 3, -2, 24, 0, std::string(24, '\x20'))},
        {"top-down-v5.bmp", build_bmp(124, 2, -3, 32, 0, std::string(24, '\x20'))},
        {"grey.jpg", build_grey_jpeg(8, 8, std::string(1, '\0'))},
        {"run.pic", build_pic(2, 1, 1, 0xF0, "\x02\x09\x08\x07\x06")},
        {"raw.psd", build_psd(2, 1, 3, 8, 0, "\x0B\x0C\x15\x16\x1F\x20")},
        {"grey.pgm", build_pnm('5', " # note\n2 1\n255\n", "\x07\xFA")},
        {"grey16.pgm", build_pnm('5', "\n2 1\n65535\n", "\x07\xFA\x01\x02")},
        {"rgb16.png", build_png(1, 1, 16, 2, std::string("\x12\xFF\xAB\x01\x00\x80", 6), 6)},
        {"rgb16.psd", build_psd(1, 1, 3, 16, 0, std::string("\x12\xFF\xAB\x01\x00\x80", 6))},
        {"flat.hdr", build_hdr(2, 1, std::string("\x80\x40\x00\x81\x10\x20\x30\x80", 8))},
        {"dot.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFA\x14\x0A\x00\x00\x00"
                                "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                                35)},
    };
    release_image(source);
    release_image(with_alpha);
    for (const auto& file : files) {
        const loaded_image loaded = load_file_bytes(folder, file.name, file.bytes);
        ASSERT_TRUE(loaded.result.ok()) << file.name << ": " << loaded.result.reason;
        image_size from_file, from_memory;
        EXPECT_TRUE(probe_image_size_utf8(folder.file(file.name), from_file)) << file.name;
        EXPECT_TRUE(probe_image_size_from_memory(file.bytes, from_memory)) << file.name;
        EXPECT_EQ(from_file.width, loaded.image.width) << file.name;
        EXPECT_EQ(from_file.height, loaded.image.height) << file.name;
        EXPECT_EQ(from_file.depth, loaded.image.depth) << file.name;
        EXPECT_EQ(from_memory.depth, from_file.depth) << file.name;
        EXPECT_GE(from_file.channels, 1) << file.name;
        EXPECT_LE(from_file.channels, 4) << file.name;
        EXPECT_EQ(from_memory.width, from_file.width) << file.name;
        EXPECT_EQ(from_memory.height, from_file.height) << file.name;
        EXPECT_EQ(from_memory.channels, from_file.channels) << file.name;
    }
}

// Headers the load refuses give no size: the estimate never rests on bytes
// that no check has read, such as a Huffman table that overruns the
// decoder's arrays or a number too large for the decoder's integers.
TEST(ProbeImage, GivesNoSizeForARefusedHeader) {
    temp_folder folder;
    const int too_many_codes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty.png", ""},
        {"noise.png", "this is not an image at all, just words"},
        {"huffman.jpg", build_jpeg_with_huffman_table(too_many_codes) +
                            jpeg_frame(0xC0, 8, 8, std::string("\x01\x11\x00", 3))},
        {"deep.pgm", build_pnm('5', "\n1 1\n99999999999999999999\n", "\1")},
        {"huge-number.pgm", build_pnm('5', "\n99999999999999999999 1\n255\n", "\1")},
        {"v5-48-bits.bmp", build_bmp(124, 26000, 26000, 48, -4, "")},
        {"too-wide.png", build_png(1u << 25, 1, 8, 2, std::string(3, '\0'), 3)},
        {"header-bit.png", flipped(build_png(2, 2, 8, 2, std::string(12, '\x40'), 6), 17)},
        {"zero-width.bmp", build_bmp_header_only(0, 4, std::string(16, '\0'))},
    };
    for (const auto& file : files) {
        write_file_bytes(path_from_utf8(folder.file(file.name)), file.bytes);
        image_size size{1, 1, 1};
        EXPECT_FALSE(probe_image_size_utf8(folder.file(file.name), size)) << file.name;
        EXPECT_EQ(size.width, 0) << file.name;
        EXPECT_EQ(size.height, 0) << file.name;
        size = image_size{1, 1, 1};
        EXPECT_FALSE(probe_image_size_from_memory(file.bytes, size)) << file.name;
        EXPECT_EQ(size.width, 0) << file.name;
    }
    image_size size;
    EXPECT_FALSE(probe_image_size_utf8(folder.file("missing.png"), size));
}

// Cut short anywhere, a file fails cleanly: the decoder would otherwise fill
// the missing bytes with zeros and call the image loaded.
TEST(LoadImage, EveryTruncationIsRefused) {
    temp_folder folder;
    image_data source = make_random_image(4, 5, 3, 17);  // rows of 12 bytes: no BMP padding
    for (save_format format :
         {save_format::bmp, save_format::png, save_format::jpeg, save_format::targa}) {
        const std::string whole = encode_image(source, format, usable_core_count());
        ASSERT_FALSE(whole.empty());
        image_data complete = load_bytes(folder, "whole", whole);
        EXPECT_TRUE(has_image(complete)) << static_cast<int>(format);
        release_image(complete);
        for (size_t length = 0; length < whole.size(); ++length) {
            const loaded_image cut = load_file_bytes(folder, "cut", whole.substr(0, length));
            EXPECT_EQ(cut.image.pixels, nullptr)
                << "format " << static_cast<int>(format) << " cut to " << length;
            EXPECT_EQ(cut.image.width, 0)
                << "format " << static_cast<int>(format) << " cut to " << length;
            // Too short to show its format, a file is not an image; past that, truncated.
            const result_code expected = length == 0   ? result_code::empty_file
                                         : length < 18 ? cut.result.code
                                                       : result_code::truncated;
            EXPECT_TRUE(expected == result_code::truncated || expected == result_code::empty_file ||
                        expected == result_code::not_an_image)
                << "format " << static_cast<int>(format) << " cut to " << length << ": "
                << cut.result.reason;
            EXPECT_EQ(cut.result.code, expected)
                << "format " << static_cast<int>(format) << " cut to " << length << ": "
                << cut.result.reason;
        }
    }
}

TEST(LoadImage, UnopenablePathsSaySo) {
    temp_folder folder;
    const struct {
        std::string path;
        result_code code;
        const char* reason;
    } cases[] = {
        {folder.file("missing.png"), result_code::file_error, "no such file or folder"},
        {path_to_utf8(folder.path), result_code::file_error, "is a folder, not a file"},
        {"", result_code::invalid_request, "no file name was given"},
    };
    for (const auto& c : cases) {
        const loaded_image loaded = load_image_utf8(c.path);
        EXPECT_EQ(loaded.image.pixels, nullptr) << c.path;
        EXPECT_EQ(loaded.image.width, 0) << c.path;
        EXPECT_EQ(loaded.result.code, c.code) << c.path;
        EXPECT_EQ(loaded.result.reason, c.reason) << c.path;
    }
}

// Names in any script load and save, on every platform.
TEST(LoadImage, NamesInAnyScriptLoadAndSave) {
    temp_folder folder;
    image_data source = make_random_image(5, 4, 3, 13);
    const std::wstring names[] = {L"\u043a\u0430\u0440\u0442\u0430.png",
                                  L"\u6cd5\u7ebf\u8d34\u56fe.tga", L"caf\u00e9 \U0001F600.bmp",
                                  L"\u00fcber.png"};
    for (const std::wstring& name : names) {
        const std::wstring wide_path = to_wide(path_to_utf8(folder.path)) + L"/" + name;
        const operation_result saved = save_image(source, wide_path,
                                                  name.ends_with(L".tga")   ? save_format::targa
                                                  : name.ends_with(L".bmp") ? save_format::bmp
                                                                            : save_format::png,
                                                  usable_core_count());
        ASSERT_TRUE(saved) << to_narrow(name) << ": " << saved.reason;
        EXPECT_TRUE(std::filesystem::exists(folder.path / path_from_utf8(to_narrow(name))));
        loaded_image loaded = load_image(wide_path);
        EXPECT_TRUE(same_image(loaded.image, source))
            << to_narrow(name) << ": " << loaded.result.reason;
    }
}

}  // namespace
