// Files of 16-bit samples: PNG, Photoshop and PNM files load at depth 16 with
// every sample as stored, and 16-bit images save as 16-bit PNG files and only
// as PNG.

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/decode/image_probe.h"
#include "io/encode/png/png16_encoder.h"
#include "io/files/path_conversion.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/support/file_builders.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// The samples as a file stores them, most significant byte first.
std::string big_endian(const std::vector<uint16_t>& samples) {
    std::string bytes;
    for (uint16_t sample : samples) {
        bytes += static_cast<char>(sample >> 8);
        bytes += static_cast<char>(sample & 0xFF);
    }
    return bytes;
}

// Photoshop planes: every pixel's first sample, then every second, ...
std::string planes(const std::vector<uint16_t>& samples, int channels) {
    std::vector<uint16_t> planar;
    for (int c = 0; c < channels; ++c)
        for (size_t i = static_cast<size_t>(c); i < samples.size(); i += channels)
            planar.push_back(samples[i]);
    return big_endian(planar);
}

std::vector<uint16_t> samples_of(const image_data& image) {
    const size_t count = image_byte_count(image.width, image.height, image.channels);
    return std::vector<uint16_t>(samples16(image), samples16(image) + count);
}

// What stb's 16-bit loader makes of `bytes`, widened to colour as a load is.
struct stb_load16 {
    int width = 0, height = 0, channels = 0;
    std::vector<uint16_t> samples;
};

stb_load16 load_with_stb16(const std::string& bytes) {
    stb_load16 out;
    stbi_us* samples = stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &out.width,
                                                &out.height, &out.channels, 0);
    if (samples == nullptr) return out;
    const size_t pixels = static_cast<size_t>(out.width) * out.height;
    const int widened = out.channels < 3 ? out.channels + 2 : out.channels;
    for (size_t i = 0; i < pixels; ++i) {
        const stbi_us* pixel = samples + i * out.channels;
        if (out.channels < 3) {
            out.samples.insert(out.samples.end(), {pixel[0], pixel[0], pixel[0]});
            if (out.channels == 2) out.samples.push_back(pixel[1]);
        } else {
            out.samples.insert(out.samples.end(), pixel, pixel + out.channels);
        }
    }
    out.channels = widened;
    stbi_image_free(samples);
    return out;
}

uint16_t byte_swapped(uint16_t sample) {
    return static_cast<uint16_t>((sample >> 8) | (sample << 8));
}

// Where stb's own 16-bit functions differ from a load: stb copies PNM samples
// without putting them in the machine's order, and its 16-bit test
// (stbi_is_16_bit) misses Photoshop files (one of its reads is compiled out).
enum class stb_difference { none, pnm_byte_order, psd_depth_test };

struct sixteen_bit_file {
    const char* name;
    std::string bytes;
    int width, height, channels;     // as loaded: grey widened to colour
    std::vector<uint16_t> expected;  // the loaded samples
    stb_difference stb;
};

std::vector<sixteen_bit_file> sixteen_bit_files() {
    const std::vector<uint16_t> rgb = {0x1234, 0xFFFF, 0x0001, 0xABCD, 0x8000, 0x00FF};
    const std::vector<uint16_t> rgba = {0x0102, 0xFEDC, 0x7FFF, 0xFFFF,
                                        0x8001, 0x0000, 0x00FF, 0xFFFF};
    const std::vector<uint16_t> grey = {0x00FF, 0xFF00, 0x8080};
    const std::vector<uint16_t> grey_alpha = {0x4321, 0x0000, 0xFFFE, 0x8000};
    const auto widened = [](const std::vector<uint16_t>& in, int channels) {
        std::vector<uint16_t> out;
        for (size_t i = 0; i < in.size(); i += channels) {
            out.insert(out.end(), {in[i], in[i], in[i]});
            if (channels == 2) out.push_back(in[i + 1]);
        }
        return out;
    };
    // Grey 16-bit with a transparent grey of 0xFF00: that pixel's alpha is 0.
    const std::string grey_png = build_png(3, 1, 16, 0, big_endian(grey), 6);
    const std::string transparent_grey =
        with_png_chunk_after_header(grey_png, png_chunk("tRNS", big_endian({0xFF00})));
    return {
        {"rgb16.png", build_png(2, 1, 16, 2, big_endian(rgb), 12), 2, 1, 3, rgb,
         stb_difference::none},
        {"rgba16.png", build_png(1, 2, 16, 6, big_endian(rgba), 8), 1, 2, 4, rgba,
         stb_difference::none},
        {"grey16.png", grey_png, 3, 1, 3, widened(grey, 1), stb_difference::none},
        {"grey-alpha16.png", build_png(1, 2, 16, 4, big_endian(grey_alpha), 4), 1, 2, 4,
         widened(grey_alpha, 2), stb_difference::none},
        {"transparent-grey16.png",
         transparent_grey,
         3,
         1,
         4,
         {0x00FF, 0x00FF, 0x00FF, 0xFFFF, 0xFF00, 0xFF00, 0xFF00, 0x0000, 0x8080, 0x8080, 0x8080,
          0xFFFF},
         stb_difference::none},
        // Photoshop files have four channels, alpha 65535 where the file has none.
        {"rgb16.psd",
         build_psd(2, 1, 3, 16, 0, planes(rgb, 3)),
         2,
         1,
         4,
         {0x1234, 0xFFFF, 0x0001, 0xFFFF, 0xABCD, 0x8000, 0x00FF, 0xFFFF},
         stb_difference::psd_depth_test},
        {"rgba16.psd", build_psd(2, 1, 4, 16, 0, planes(rgba, 4)), 2, 1, 4, rgba,
         stb_difference::psd_depth_test},
        {"rgb16.ppm", build_pnm('6', "\n2 1\n65535\n", big_endian(rgb)), 2, 1, 3, rgb,
         stb_difference::pnm_byte_order},
        {"grey16.pgm", build_pnm('5', "\n3 1\n65535\n", big_endian(grey)), 3, 1, 3,
         widened(grey, 1), stb_difference::pnm_byte_order},
        // Past 255 the samples take two bytes; they are kept as stored, not scaled.
        {"just-over.ppm",
         build_pnm('6', "\n2 1\n256\n", big_endian({1, 2, 3, 256, 255, 0})),
         2,
         1,
         3,
         {1, 2, 3, 256, 255, 0},
         stb_difference::pnm_byte_order},
        {"commented.pgm",
         build_pnm('5', "\n#c\n1 #c\n1\n#c\n4095\n", big_endian({0x0FFE})),
         1,
         1,
         3,
         {0x0FFE, 0x0FFE, 0x0FFE},
         stb_difference::pnm_byte_order},
    };
}

TEST(LoadSixteenBitFiles, PngPhotoshopAndPnmLoadEverySampleAsStored) {
    temp_folder folder;
    for (const sixteen_bit_file& file : sixteen_bit_files()) {
        SCOPED_TRACE(file.name);
        write_file_bytes(path_from_utf8(folder.file(file.name)), file.bytes);
        const loaded_image from_disk = load_image_utf8(folder.file(file.name));
        const loaded_image from_memory = load_image_from_memory(file.bytes);
        ASSERT_TRUE(from_disk.result.ok()) << from_disk.result.reason;
        ASSERT_TRUE(from_memory.result.ok()) << from_memory.result.reason;
        EXPECT_TRUE(same_image(from_disk.image, from_memory.image));
        const image_data& image = from_disk.image;
        EXPECT_EQ(image.depth, 16);
        EXPECT_EQ(image.width, file.width);
        EXPECT_EQ(image.height, file.height);
        ASSERT_EQ(image.channels, file.channels);
        EXPECT_EQ(samples_of(image), file.expected);

        // stb's own 16-bit loader gives the same samples, except that it
        // leaves PNM samples in the file's byte order.
        EXPECT_EQ(stbi_is_16_bit_from_memory(reinterpret_cast<const stbi_uc*>(file.bytes.data()),
                                             static_cast<int>(file.bytes.size())) != 0,
                  file.stb != stb_difference::psd_depth_test);
        stb_load16 stb = load_with_stb16(file.bytes);
        ASSERT_EQ(stb.width, image.width);
        ASSERT_EQ(stb.height, image.height);
        ASSERT_EQ(stb.channels, image.channels);
        if (file.stb == stb_difference::pnm_byte_order)
            for (uint16_t& sample : stb.samples) sample = byte_swapped(sample);
        EXPECT_EQ(stb.samples, samples_of(image));

        image_size probed;
        ASSERT_TRUE(probe_image_size_from_memory(file.bytes, probed));
        EXPECT_EQ(probed.depth, 16);
        EXPECT_EQ(probed.width, image.width);
        EXPECT_EQ(probed.height, image.height);
    }
}

// Larger files, with filtered and compressed rows, load exactly too: PNG files
// from our 16-bit writer and PNM files of random samples.
TEST(LoadSixteenBitFiles, LargerFilesLoadExactly) {
    for (const int channels : {3, 4}) {
        for (const auto& [width, height] : {std::pair{1, 1}, {37, 23}, {300, 5}, {4, 260}}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " x " +
                         std::to_string(channels));
            const image_data image = make_random_image16(width, height, channels, width + channels);
            const std::string png = encode_image(image, save_format::png, 3);
            const loaded_image from_png = load_image_from_memory(png);
            ASSERT_TRUE(from_png.result.ok()) << from_png.result.reason;
            EXPECT_EQ(first_difference(from_png.image, image), "");
            EXPECT_EQ(load_with_stb16(png).samples, samples_of(image));
            if (channels == 3) {
                std::string header = "\n";
                header += std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
                const std::string ppm = build_pnm('6', header, big_endian(samples_of(image)));
                const loaded_image from_ppm = load_image_from_memory(ppm);
                ASSERT_TRUE(from_ppm.result.ok()) << from_ppm.result.reason;
                EXPECT_EQ(first_difference(from_ppm.image, image), "");
            }
        }
    }
}

// The same formats at 8 bits, and every other format, load at depth 8.
TEST(LoadSixteenBitFiles, EightBitFilesLoadAtDepthEight) {
    const image_data image = make_random_image(5, 3, 3, 4);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"rgb.png", encode_image(image, save_format::png, 1)},
        {"rgb.bmp", encode_image(image, save_format::bmp, 1)},
        {"rgb.tga", encode_image(image, save_format::targa, 1)},
        {"rgb.jpg", encode_image(image, save_format::jpeg, 1)},
        {"grey.png", build_png(2, 1, 8, 0, std::string("\x10\x20", 2), 2)},
        {"raw.psd", build_psd(2, 1, 3, 8, 0, "\x0B\x0C\x15\x16\x1F\x20")},
        {"rgb.ppm", build_pnm('6', "\n1 1\n255\n", "\x01\x02\x03")},
    };
    for (const auto& file : files) {
        const loaded_image loaded = load_image_from_memory(file.bytes);
        ASSERT_TRUE(loaded.result.ok()) << file.name << ": " << loaded.result.reason;
        EXPECT_EQ(loaded.image.depth, 8) << file.name;
        image_size probed;
        ASSERT_TRUE(probe_image_size_from_memory(file.bytes, probed)) << file.name;
        EXPECT_EQ(probed.depth, 8) << file.name;
    }
}

// Every way a 16-bit image is saved as PNG gives the same 16-bit file, which
// reads back as the image.
TEST(SaveSixteenBitPng, WrittenThenReadGivesTheImage) {
    temp_folder folder;
    for (const int channels : {3, 4}) {
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(workers) +
                         " workers");
            const image_data image = make_random_image16(61, 47, channels, 7 + channels);
            const std::string path = folder.file("deep" + std::to_string(channels) + ".png");
            ASSERT_TRUE(save_image_utf8(image, path, save_format::png, workers));
            const loaded_image loaded = load_image_utf8(path);
            ASSERT_TRUE(loaded.result.ok()) << loaded.result.reason;
            EXPECT_EQ(first_difference(loaded.image, image), "");

            const std::string written = read_file_bytes(path_from_utf8(path));
            EXPECT_EQ(written.substr(24, 2), std::string("\x10", 1) + (channels == 4 ? '\6' : '\2'))
                << "IHDR: 16 bits, RGB or RGBA";
            EXPECT_EQ(encode_image(image, save_format::png, workers), written);
            EXPECT_EQ(encode_png16(
                          image16_view{image.width, image.height, image.channels, samples16(image)},
                          workers),
                      written);
            std::ostringstream stream;
            ASSERT_TRUE(save_image_to_stream(image, save_format::png, workers, stream));
            EXPECT_EQ(stream.str(), written);
        }
    }
}

// Only PNG files hold 16-bit samples here, and DDS files are made from them:
// the other formats refuse a 16-bit image before anything is written, with
// the reason.
TEST(SaveSixteenBitPng, OtherFormatsRefuseSixteenBitImages) {
    temp_folder folder;
    const image_data image = make_random_image16(8, 8, 3, 2);
    for (const save_format format : {save_format::bmp, save_format::jpeg, save_format::targa}) {
        const std::string path = folder.file("deep" + std::to_string(static_cast<int>(format)));
        const operation_result saved = save_image_utf8(image, path, format, 2);
        EXPECT_EQ(saved.code, result_code::invalid_request);
        EXPECT_NE(saved.reason.find("16-bit images are saved only as PNG"), std::string::npos)
            << saved.reason;
        EXPECT_FALSE(std::filesystem::exists(path_from_utf8(path)));
        EXPECT_EQ(encode_image(image, format, 2), "");
        EXPECT_EQ(check_image_for_format(image, format).code, result_code::invalid_request);
    }
}

}  // namespace
