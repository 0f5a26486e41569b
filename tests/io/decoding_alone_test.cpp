// Decoding with nothing but the decode library linked: the program links only
// quillfen_decode, so a decoder that reached for anything of the encoders
// would not link at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "io/decode/byte_source.h"
#include "io/decode/image_decoder.h"

using namespace quillfen;

namespace {

// A 2 x 2 24-bit BMP, bottom row first, rows padded to 4 bytes: top row red
// and green, bottom row blue and white.
std::string two_by_two_bmp() {
    std::string file;
    auto put16 = [&](uint32_t v) {
        file += static_cast<char>(v & 0xFF);
        file += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint32_t row_bytes = 8;
    file += "BM";
    put32(54 + 2 * row_bytes);
    put32(0);
    put32(54);
    put32(40);
    put32(2);
    put32(2);
    put16(1);
    put16(24);
    put32(0);
    put32(2 * row_bytes);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    const uint8_t bottom[8] = {255, 0, 0, 255, 255, 255, 0, 0};  // blue, white (BGR)
    const uint8_t top[8] = {0, 0, 255, 0, 255, 0, 0, 0};         // red, green
    file.append(reinterpret_cast<const char*>(bottom), 8);
    file.append(reinterpret_cast<const char*>(top), 8);
    return file;
}

loaded_image decode_bytes(const std::string& bytes) {
    byte_source source;
    open_memory_source(source, bytes);
    return decode_image(source);
}

TEST(DecodingAlone, ABmpDecodesTopRowFirst) {
    const loaded_image loaded = decode_bytes(two_by_two_bmp());
    ASSERT_TRUE(loaded.result.ok()) << loaded.result.reason;
    ASSERT_EQ(loaded.image.width, 2);
    ASSERT_EQ(loaded.image.height, 2);
    ASSERT_EQ(loaded.image.channels, 3);
    const uint8_t expected[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(loaded.image.pixels[i], expected[i]) << "sample " << i;
}

TEST(DecodingAlone, RefusalsKeepTheirReasons) {
    const std::string whole = two_by_two_bmp();
    const struct {
        std::string bytes;
        result_code code;
    } cases[] = {
        {whole.substr(0, whole.size() - 5), result_code::truncated},
        {"", result_code::empty_file},
        {"not an image at all", result_code::not_an_image},
    };
    for (const auto& c : cases) {
        const loaded_image loaded = decode_bytes(c.bytes);
        EXPECT_EQ(loaded.result.code, c.code) << loaded.result.reason;
        EXPECT_EQ(loaded.image.pixels, nullptr);
    }
}

}  // namespace
