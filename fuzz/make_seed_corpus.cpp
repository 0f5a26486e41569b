// Writes the fuzzers' seed corpus: a few small, valid files of every format
// the loader reads, made here from the repository's own builders and encoder.
//   make_seed_corpus FOLDER  ->  FOLDER/load/*, FOLDER/round_trip/*, FOLDER/probe/*
// Round-trip seeds carry a leading slider-position byte.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/support/file_builders.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Nothing is checked here: an empty result passes into the seed list and is caught by main, which
// stops before writing that seed.
std::string encoded(int width, int height, int channels, uint32_t seed, save_format format) {
    image_data image = make_random_image(width, height, channels, seed);
    std::string bytes = encode_image(image, format, usable_core_count());
    return bytes;
}

// A PNG file of 16-bit samples from our own writer.
std::string encoded16(int width, int height, int channels, uint32_t seed) {
    // PNG is fixed because it is the one save format whose files hold 16-bit samples; a DDS would
    // turn them into blocks.
    image_data image = make_random_image16(width, height, channels, seed);
    return encode_image(image, save_format::png, usable_core_count());
}

// A DDS file of 2 x 2 uncompressed 32-bit pixels, the masks of RGBA or BGRA.
std::string uncompressed_dds(bool bgra) {
    // The 4-byte magic and the 124-byte header. Fields not put below, such as the pitch and the
    // four-character code, stay zero.
    std::string file(128, '\0');
    // DDS fields are little-endian, so the low byte goes first whatever the host's order: put(8,
    // 0x100F) stores 0F 10 00 00.
    auto put = [&](size_t at, uint32_t value) {
        for (int k = 0; k < 4; ++k) file[at + k] = static_cast<char>(value >> (8 * k));
    };
    file.replace(0, 4, "DDS ");
    put(4, 124);
    put(8, 0x100F);
    put(12, 2);
    put(16, 2);
    put(76, 32);
    put(80, 0x41);
    put(88, 32);
    // The masks apply to a pixel read as a little-endian word, so 0xFF selects its first byte and
    // 0xFF0000 its third. The first pixel, 10 20 30 40, therefore has red 0x10 as RGBA but 0x30 as
    // BGRA; green and alpha keep their places.
    put(92, bgra ? 0xFF0000 : 0xFF);
    put(96, 0xFF00);
    put(100, bgra ? 0xFF : 0xFF0000);
    put(104, 0xFF000000);
    put(108, 0x1000);
    return file +
           std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0\xFF", 16);
}

std::vector<std::pair<std::string, std::string>> seeds() {
    // Both arrays count the Huffman codes of each length from 1 to 16 bits: two 1-bit codes here,
    // and one below, where the entries left out are zero. The symbols passed along with one_code
    // must match its count, hence the one-byte strings.
    const int one_code_each[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const int one_code[16] = {1};
    // Data holding zero bytes is given an explicit length, since a plain literal would end at the
    // first zero. Hand-made samples must fill their sizes: a row of top-down.bmp is 3 * 3 = 9
    // bytes, padded to 12, so two rows take 24. In run.hdr, 8 pixels is the least width its run
    // coding allows, and 0x88 repeats the next byte 0x88 - 128 = 8 times. At 6 x 5, bc5.dds needs
    // 2 x 2 blocks, the outer ones filled up from the edge pixels.
    return {
        {"rgb.png", encoded(6, 5, 3, 1, save_format::png)},
        {"rgba.png", encoded(5, 4, 4, 2, save_format::png)},
        {"grey.png", build_png(3, 2, 8, 0, std::string("\x10\x20\x30\x40\x50\x60", 6), 3)},
        {"grey-alpha.png", build_png(2, 1, 8, 4, std::string("\x10\x80\x20\xFF", 4), 4)},
        {"deep.png", build_png(1, 1, 16, 2, std::string("\x12\xFF\xAB\x01\x00\x80", 6), 6)},
        {"rgb16.png", encoded16(6, 5, 3, 11)},
        {"rgba16.png", encoded16(5, 4, 4, 12)},
        {"grey16.png", build_png(2, 1, 16, 0, std::string("\x10\x20\xF0\x0F", 4), 4)},
        {"grey-alpha16.png", build_png(1, 1, 16, 4, std::string("\x10\x20\x80\x01", 4), 4)},
        {"rgb.bmp", encoded(5, 3, 3, 3, save_format::bmp)},
        {"top-down.bmp", build_bmp(40, 3, -2, 24, 0, std::string(24, '\x20'))},
        {"v5.bmp", build_bmp(124, 2, 2, 32, 3, std::string(16, '\x20'))},
        {"rgb.tga", encoded(6, 4, 3, 4, save_format::targa)},
        {"rgba.tga", encoded(4, 4, 4, 5, save_format::targa)},
        {"raw.tga", build_tga(2, 2, 2, 24, std::string(12, '\x40'))},
        {"grey.tga", build_tga(3, 1, 3, 8, "\x01\x02\x03")},
        {"rgb.jpg", encoded(16, 8, 3, 6, save_format::jpeg)},
        {"grey.jpg", build_grey_jpeg(8, 8, std::string("\x00", 1))},
        {"huffman.jpg", build_jpeg_with_huffman_table(one_code_each)},
        {"progressive.jpg", "\xFF\xD8" + jpeg_quantisation_table(0) +
                                jpeg_frame(0xC2, 16, 8, std::string("\x01\x11\x00", 3)) +
                                jpeg_huffman_table(0x00, one_code, std::string(1, '\0')) +
                                jpeg_scan(std::string("\x01\x00", 2), 0, 0) + std::string(1, '\0') +
                                jpeg_huffman_table(0x10, one_code, std::string(1, '\0')) +
                                jpeg_segment(0xDD, std::string("\0\1", 2)) +
                                jpeg_scan(std::string("\x01\x00", 2), 1, 63) +
                                std::string("\x00\xFF\xD0\x00", 4) + "\xFF\xD9"},
        {"raw.psd", build_psd(2, 1, 3, 8, 0, "\x0B\x0C\x15\x16\x1F\x20")},
        {"run.psd",
         build_psd(2, 1, 3, 8, 1, std::string("\0\2\0\2\0\2\xFF\x0A\xFF\x14\xFF\x1E", 12))},
        {"alpha.psd", build_psd(1, 1, 4, 8, 0, std::string("\xF0\xF0\xF0\x80", 4))},
        {"raw16.psd",
         build_psd(2, 1, 3, 16, 0,
                   std::string("\x0B\x01\x0C\x02\x15\x03\x16\x04\x1F\x05\x20\x06", 12))},
        {"alpha16.psd",
         build_psd(1, 1, 4, 16, 0, std::string("\xF0\x01\xF0\x02\xF0\x03\x80\x04", 8))},
        {"raw.pic", build_pic(2, 1, 0, 0xE0, "\x01\x02\x03\x04\x05\x06")},
        {"run.pic", build_pic(2, 1, 1, 0xF0, "\x02\x09\x08\x07\x06")},
        {"mixed.pic", build_pic(3, 1, 2, 0xE0, std::string("\x81\x01\x02\x03\x00\x04\x05\x06", 8))},
        {"rgb.ppm", build_pnm('6', "\n2 1\n255\n", "\x01\x02\x03\x04\x05\x06")},
        {"grey.pgm", build_pnm('5', " # note\n2 1\n255\n", "\x07\xFA")},
        {"rgb16.ppm",
         build_pnm('6', "\n2 1\n65535\n", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C")},
        {"grey16.pgm", build_pnm('5', "\n2 1\n1023\n", "\x03\xFF\x00\x10")},
        {"flat.hdr", build_hdr(2, 1, std::string("\x80\x40\x00\x81\x10\x20\x30\x80", 8))},
        {"run.hdr",
         build_hdr(8, 1, std::string("\x02\x02\x00\x08\x88\x80\x88\x80\x88\x00\x88\x81", 12))},
        {"bc5.dds", encoded(6, 5, 3, 7, save_format::dds)},
        {"bc5-alpha.dds", encoded(1, 3, 4, 8, save_format::dds)},
        {"rgba.dds", uncompressed_dds(false)},
        {"bgra.dds", uncompressed_dds(true)},
        {"dot.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFA\x14\x0A\x00\x00\x00"
                                "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                                35)},
    };
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Binary mode keeps Windows from expanding 0x0A bytes, which would spoil the image data. If
    // the open fails, the write does nothing and the result is false.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seed_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // Folders that exist already are left as they are, so a rerun replaces the seeds of the same
    // names. A real failure throws and ends the program.
    std::filesystem::create_directories(folder / "load");
    std::filesystem::create_directories(folder / "round_trip");
    std::filesystem::create_directories(folder / "probe");
    int position = 0;
    for (const auto& [name, bytes] : seeds()) {
        // Seeds earlier in the list are on disk by now and stay there; the exit status of 1 tells
        // that the corpus is incomplete.
        if (bytes.empty()) {
            std::fprintf(stderr, "make_seed_corpus: %s could not be made\n", name.c_str());
            return 1;
        }
        // Gives 97, 194, 35, 132 and so on, with no repeat within 256 seeds because 97 is odd. The
        // low two bits run through 1, 2, 3, 0, so any four seeds in a row reach each pairing of
        // foreground and detail depth that the round-trip target picks from them.
        position = (position + 97) % 256;
        // Only the round-trip copy gets the extra byte: that target takes the image from the
        // second byte on, while the other two read the whole input as the file.
        if (!write_file(folder / "load" / name, bytes) ||
            !write_file(folder / "probe" / name, bytes) ||
            !write_file(folder / "round_trip" / name,
                        std::string(1, static_cast<char>(position)) + bytes)) {
            std::fprintf(stderr, "make_seed_corpus: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}
