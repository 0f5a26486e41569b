/*
 * Checks the 16-bit PNG encoder from three sides: other decoders must read back the exact samples,
 * the chunk structure must hold together, and the output must not depend on threads or vector
 * code. Images come from make_image16, go through encode_png16 or write_png16, and return through
 * decode_with_stb to first_difference16. The row filter is also compared directly with a plain
 * byte-wise one. The AVX2 choice is a process-wide setting shared by the tests, so those that
 * change it hold a settings_guard.
 */
#include "io/encode/png/png16_encoder.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/vector_extensions.h"
#include "io/checksums.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/straightforward_png_filter.h"
#include "tests/sixteen_bit/images16.h"
#if defined(QUILLFEN_HAVE_LIBPNG)
#include "tests/reference/libpng_reference.h"
#endif

using namespace quillfen;

namespace {

// Turns AVX2 back on when the scope ends, also when a test returns early or throws. It sets true
// rather than an earlier value it had saved.
struct settings_guard {
    ~settings_guard() { allow_avx2(true); }
};

// The file decoded by stb's 16-bit loader.
image16_data decode_with_stb(const std::string& file) {
    int width = 0, height = 0, channels = 0;
    stbi_us* samples =
        stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                 static_cast<int>(file.size()), &width, &height, &channels, 0);
    // A failed decode becomes an empty image, which then shows up as a size difference in the
    // comparison.
    if (!samples) return {};
    image16_data image = allocate_image16(width, height, channels);
    std::memcpy(image.samples.data(), samples, image.samples.size() * sizeof(uint16_t));
    stbi_image_free(samples);
    return image;
}

void expect_decodes_to(const std::string& file, const image16_data& image) {
    // A fatal assertion leaves only this function; the calling test goes on with its next lines.
    ASSERT_FALSE(file.empty());
    // Asked separately because stb's 16-bit loader also accepts 8-bit files and widens them, so a
    // successful load doesn't prove the depth.
    EXPECT_TRUE(stbi_is_16_bit_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                           static_cast<int>(file.size())));
    EXPECT_EQ(first_difference16(decode_with_stb(file), image), "") << "stb";
#if defined(QUILLFEN_HAVE_LIBPNG)
    EXPECT_EQ(first_difference16(decode_png16_with_libpng(file), image), "") << "libpng";
#endif
}

// Reads a big-endian number, as PNG stores them: bytes 00 00 01 2C give 300. Each char goes
// through uint8_t first, since a signed char of 0x80 or more would otherwise turn negative. The
// caller must make sure that at + 3 is inside the file.
uint32_t read_u32(const std::string& file, size_t at) {
    return (uint32_t{static_cast<uint8_t>(file[at])} << 24) |
           (uint32_t{static_cast<uint8_t>(file[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(file[at + 2])} << 8) |
           uint32_t{static_cast<uint8_t>(file[at + 3])};
}

struct png_chunk {
    std::string type;
    size_t length;
};

// The file's chunks in order, each CRC checked.
std::vector<png_chunk> chunks_of(const std::string& file) {
    std::vector<png_chunk> chunks;
    // Skips the 8-byte PNG signature. Each chunk then takes 12 bytes besides its data: length,
    // type and CRC of 4 bytes each. IHDR has 13 data bytes, so the second chunk starts at 8 + 12 +
    // 13 = 33.
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = read_u32(file, at);
        // The CRC covers the type and the data but not the length field, hence the start at + 4
        // and the size length + 4.
        const uint32_t crc = update_crc32(0, reinterpret_cast<const uint8_t*>(file.data()) + at + 4,
                                          size_t{length} + 4);
        EXPECT_EQ(crc, read_u32(file, at + 8 + length));
        chunks.push_back({file.substr(at + 4, 4), length});
        at += 12 + size_t{length};
    }
    // The walk has to end exactly at the end of the file; leftover bytes or a last chunk that
    // claims too much fail here.
    EXPECT_EQ(at, file.size());
    return chunks;
}

TEST(Png16Encoder, DecodesToTheImageForEverySizeChannelCountAndContent) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {17, 13}, {255, 3}, {129, 131}};
    for (const auto& size : sizes) {
        for (int channels = 1; channels <= 4; ++channels) {
            for (pattern16 pattern : {pattern16::noise, pattern16::smooth, pattern16::ramp}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << "x"
                                                << channels << " " << pattern16_name(pattern));
                const image16_data image = make_image16(size.width, size.height, channels, pattern);
                const std::string file = encode_png16(image.view(), usable_core_count());
                expect_decodes_to(file, image);
                // The header: 16-bit samples of the colour type of the channels.
                ASSERT_GT(file.size(), 33u);
                // Signature 8, chunk length and type 8, width and height 8: the bit depth is byte
                // 24 and the colour type byte 25.
                EXPECT_EQ(static_cast<uint8_t>(file[24]), 16);
                // Indexed by channel count, with entry 0 as filler: grey 0, grey with alpha 4, RGB
                // 2, RGBA 6.
                const int colour_types[5] = {0, 0, 4, 2, 6};
                EXPECT_EQ(static_cast<uint8_t>(file[25]), colour_types[channels]);
            }
        }
    }
}

// Images of many pieces: each piece primed with the bytes before it, the
// Adler-32 combined, and the file the same whatever the thread count and the
// vector width.
TEST(Png16Encoder, ManyPiecesOnAnyNumberOfThreadsGiveOneFile) {
    settings_guard restore;
    const image16_data smooth = make_image16(701, 523, 4, pattern16::smooth);
    const image16_data noise = make_image16(433, 1211, 3, pattern16::noise, 3);
    for (const image16_data* image : {&smooth, &noise}) {
        SCOPED_TRACE(image == &smooth ? "smooth" : "noise");
        const std::string one = encode_png16(image->view(), 1);
        expect_decodes_to(one, *image);
        size_t data_chunks = 0;
        for (const png_chunk& chunk : chunks_of(one)) data_chunks += chunk.type == "IDAT";
        // Makes sure that the image really was split, since a file with a single data chunk would
        // say little about joining pieces.
        EXPECT_GT(data_chunks, 2u);
        for (int threads : {2, 3, 8, 0}) {
            for (bool avx2 : {false, true}) {
                allow_avx2(avx2);
                SCOPED_TRACE(testing::Message() << threads << " threads, avx2 " << avx2);
                // Compared inside EXPECT_TRUE, so a mismatch doesn't print two files of megabytes.
                EXPECT_TRUE(encode_png16(image->view(), threads) == one);
            }
        }
    }
}

// Rows longer than a piece: one row a piece.
TEST(Png16Encoder, RowsLongerThanAPieceDecodeToTheImage) {
    // One row holds 140000 x 4 x 2 = 1,120,000 bytes.
    const image16_data image = make_image16(140000, 3, 4, pattern16::ramp);
    expect_decodes_to(encode_png16(image.view(), 3), image);
}

// A smooth map compresses; noise takes little more room than its samples.
TEST(Png16Encoder, SmoothMapsCompressAndNoiseStaysNearItsSize) {
    const image16_data smooth = make_image16(300, 300, 3, pattern16::smooth);
    const image16_data noise = make_image16(300, 300, 3, pattern16::noise);
    const size_t raw = smooth.samples.size() * 2;
    EXPECT_LT(encode_png16(smooth.view(), usable_core_count()).size(), raw / 3);
    const size_t noisy = encode_png16(noise.view(), usable_core_count()).size();
    // With 540,000 raw bytes the margin is 10,800 either way, so noise has to land between 529,200
    // and 550,800. The margin also has to hold the filter byte of each row and the chunk overhead.
    EXPECT_LT(noisy, raw + raw / 50);
    EXPECT_GT(noisy, raw - raw / 50);
}

// Runs both filters over each row of small images and compares the whole output, the leading
// filter type byte included, so a different choice of filter fails as well as a wrong byte. The
// widths leave remainders after full vectors: 97 samples of one channel are 194 bytes, six 32-byte
// vectors and 2 bytes over.
TEST(Png16Filter, VectorCodeMakesTheStraightforwardChoiceAndBytes) {
    settings_guard restore;
    for (int channels = 1; channels <= 4; ++channels) {
        for (int width : {1, 2, 5, 16, 33, 97}) {
            for (pattern16 pattern : {pattern16::noise, pattern16::smooth, pattern16::ramp}) {
                const image16_data image = make_image16(width, 4, channels, pattern, 7);
                const size_t samples = static_cast<size_t>(width) * channels;
                std::vector<uint8_t> scratch(4 * samples), ours(2 * samples + 1),
                    reference(2 * samples + 1), row(2 * samples), above(2 * samples);
                for (int y = 0; y < 4; ++y) {
                    const uint16_t* current = image.samples.data() + y * samples;
                    // The first row has nothing above it, and both filters are told so with a null
                    // pointer. Later rows find the one above exactly one row length back, as rows
                    // are stored without gaps.
                    const uint16_t* previous = y > 0 ? current - samples : nullptr;
                    // The row as big-endian bytes, filtered a byte at a time with
                    // pixels of 2 x channels bytes.
                    for (size_t i = 0; i < samples; ++i) {
                        row[2 * i] = static_cast<uint8_t>(current[i] >> 8);
                        row[2 * i + 1] = static_cast<uint8_t>(current[i]);
                        if (previous) {
                            above[2 * i] = static_cast<uint8_t>(previous[i] >> 8);
                            above[2 * i + 1] = static_cast<uint8_t>(previous[i]);
                        }
                    }
                    // The left neighbour in a PNG filter is the same byte of the previous pixel,
                    // so for 3 channels it lies 6 bytes back.
                    filter_png_row_straightforward(row.data(), previous ? above.data() : nullptr,
                                                   2 * samples, 2 * channels, reference.data());
                    for (bool avx2 : {false, true}) {
                        allow_avx2(avx2);
                        SCOPED_TRACE(testing::Message()
                                     << width << "x" << channels << " " << pattern16_name(pattern)
                                     << " row " << y << " avx2 " << avx2);
                        // avx2_in_use() is asked after allow_avx2, so the argument follows the
                        // setting of this round.
                        filter_png16_row(current, previous, samples, channels, avx2_in_use(),
                                         scratch.data(), ours.data());
                        EXPECT_TRUE(ours == reference);
                    }
                }
            }
        }
    }
}

TEST(Png16Encoder, RefusesWhatItCannotEncodeBeforeWritingAnything) {
    const image16_data five = make_image16(3, 3, 5, pattern16::ramp);
    const image16_data fine = make_image16(3, 3, 3, pattern16::ramp);
    // In order: too many channels, a default view, no samples, zero width, zero channels. The
    // views only point at the samples of five and fine, so both images must outlive the loop.
    const image16_view refused[] = {five.view(), image16_view{}, image16_view{3, 3, 3, nullptr},
                                    image16_view{0, 3, 3, fine.samples.data()},
                                    image16_view{3, 3, 0, fine.samples.data()}};
    for (const image16_view& image : refused) {
        size_t handed = 0;
        const operation_result result = write_png16(
            image, [&](const uint8_t*, size_t size) { handed += size; }, usable_core_count());
        EXPECT_EQ(result.code, result_code::invalid_request);
        EXPECT_EQ(handed, 0u);
        // The string form has no result code; a refusal shows as an empty string.
        EXPECT_TRUE(encode_png16(image, usable_core_count()).empty());
    }
}

// A sink that throws stops the encoding: the exception comes out of the
// call once the threads have stopped, and nothing more reaches the sink.
TEST(Png16Encoder, ASinkThatThrowsStopsTheEncoding) {
    const image16_data image = make_image16(501, 700, 4, pattern16::noise, 11);
    const size_t whole = encode_png16(image.view(), 1).size();
    // The limits make the sink fail at its first bytes, shortly after the 33 bytes of signature
    // and header, in the middle of the data, and at the very end: with whole - 1 all but the last
    // bytes can be accepted.
    for (size_t limit : {size_t{0}, size_t{40}, size_t{1} << 20, whole - 1}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "throws past " << limit << " bytes, " << threads << " threads");
            size_t handed = 0;
            int calls_after = 0;
            bool thrown = false;
            // Adds up only what it accepts, so handed never passes the limit. The counters are
            // plain variables, which relies on calls to the sink not overlapping, even with 4
            // threads.
            const auto sink = [&](const uint8_t*, size_t size) {
                if (thrown) ++calls_after;
                if (handed + size > limit) {
                    thrown = true;
                    throw std::runtime_error("the disk is full");
                }
                handed += size;
            };
            EXPECT_THROW(write_png16(image.view(), sink, threads), std::runtime_error);
            EXPECT_EQ(calls_after, 0);
            EXPECT_LE(handed, limit);
        }
    }
}

// A sink that keeps its failure to itself (as the checked file writing does)
// gets the whole file, in order.
TEST(Png16Encoder, FileGoesToTheSinkInOrder) {
    const image16_data image = make_image16(333, 444, 3, pattern16::smooth);
    const std::string whole = encode_png16(image.view(), 1);
    std::string pieces;
    size_t calls = 0;
    const operation_result result = write_png16(
        image.view(),
        [&](const uint8_t* bytes, size_t size) {
            ++calls;
            pieces.append(reinterpret_cast<const char*>(bytes), size);
        },
        4);
    EXPECT_TRUE(result.ok());
    EXPECT_GT(calls, 3u);
    EXPECT_TRUE(pieces == whole);
    const std::vector<png_chunk> chunks = chunks_of(whole);
    // Fatal, because front() and back() on an empty list would be undefined. Three chunks leave at
    // least one between IHDR and IEND.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
}

}  // namespace
