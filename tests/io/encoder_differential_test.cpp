// Our JPEG, Targa and BMP encoders against stb's writers, byte for byte, over
// contents, sizes, channel counts, thread counts and vector widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/parallel_bands.h"
#include "core/vector_extensions.h"
#include "io/encode/bmp_encoder.h"
#include "io/encode/jpeg/jpeg_blocks.h"
#include "io/encode/jpeg/jpeg_encoder.h"
#include "io/encode/png/png_encoder.h"
#include "io/encode/targa_encoder.h"
#include "io/platform/usable_cores.h"
#include "io/save_format.h"
#include "tests/reference/stb_image_writers.h"
#include "tests/reference/stb_png_writer.h"
#include "tests/support/encoder_runs.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Puts the thread count and the vector width back as the other tests expect.
struct settings_restorer {
    // As a destructor it also runs when a failed ASSERT returns early, so a test that turned AVX2
    // off cannot leave it off for the tests that follow in the same process. It sets AVX2 to
    // allowed, whatever the setting was before.
    ~settings_restorer() { allow_avx2(true); }
};

// The first three are passed on to make_patterned_image; the other four are drawn pixel by pixel
// in make_content. Of those four only runs draws on the seed.
enum class content { noise, gradient, sphere, flat, column_stripes, row_stripes, runs };

const char* content_name(content c) {
    switch (c) {
        case content::noise:
            return "noise";
        case content::gradient:
            return "gradient";
        case content::sphere:
            return "sphere";
        case content::flat:
            return "flat";
        case content::column_stripes:
            return "column stripes";
        case content::row_stripes:
            return "row stripes";
        case content::runs:
            return "runs";
    }
    return "?";
}

// Kept in step with the enum by hand: a content added there but not here compiles and is silently
// left out of SmallImagesGiveStbsBytes.
constexpr content every_content[] = {content::noise, content::gradient,       content::sphere,
                                     content::flat,  content::column_stripes, content::row_stripes,
                                     content::runs};

// The same arguments give the same image again, so a failure can be repeated from the size,
// channels and content in its message together with the seed expression of the test.
image_data make_content(content c, int width, int height, int channels, uint32_t seed) {
    switch (c) {
        case content::noise:
            return make_patterned_image(image_pattern::noise, width, height, channels, seed);
        case content::gradient:
            return make_patterned_image(image_pattern::gradient, width, height, channels, seed);
        case content::sphere:
            return make_patterned_image(image_pattern::sphere, width, height, channels, seed);
        default:
            break;
    }
    image_data image = allocate_image(width, height, channels);
    // The standard fixes the sequence this generator gives, and the code below takes its numbers
    // raw with % and casts instead of through a distribution, so the runs are the same with every
    // standard library.
    std::mt19937 random(seed);
    // Runs of one colour of every length from 1 to 300 along the rows, and
    // stretches alternating two colours (the case where the Targa packets
    // end early).
    std::vector<uint8_t> colour(static_cast<size_t>(channels));
    std::vector<uint8_t> other(static_cast<size_t>(channels));
    // Kept outside both loops, so a run carries on from the end of one row into the next instead
    // of starting afresh at each row.
    int left_in_run = 0;
    bool alternating = false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.pixels + (static_cast<size_t>(y) * width + x) * channels;
            for (int k = 0; k < channels; ++k) {
                switch (c) {
                    case content::flat:
                        // Each channel has its own value: 200, 130 and 60, and for the fourth 200
                        // - 210 = -10, which the cast wraps to 246.
                        p[k] = static_cast<uint8_t>(200 - 70 * k);
                        break;
                    case content::column_stripes:
                        // Stripes three pixels wide: columns 0 to 2 hold 0, 40, 80, 120 by channel
                        // and columns 3 to 5 hold 255. As 3 does not divide 8, the edges fall at
                        // differing places within the JPEG blocks.
                        p[k] = (x / 3) % 2 ? 255 : static_cast<uint8_t>(40 * k);
                        break;
                    case content::row_stripes:
                        // Bands five rows high: rows 0 to 4 hold 255, 235, 215, 195 by channel and
                        // rows 5 to 9 hold 0. Whole rows are then of one colour.
                        p[k] = (y / 5) % 2 ? 0 : static_cast<uint8_t>(255 - 20 * k);
                        break;
                    default:
                        break;
                }
            }
            // The switch has already written the pixel for the other drawn contents; from here on
            // the code is for runs alone.
            if (c != content::runs) continue;
            if (left_in_run == 0) {
                // The 1 + keeps the length between 1 and 300. A length of 0 would be counted down
                // to -1 below and would not meet the test for 0 again, so the colours would stop
                // changing.
                left_in_run = 1 + static_cast<int>(random() % 300);
                // About one stretch in three alternates its two colours; the rest repeat the first
                // one.
                alternating = random() % 3 == 0;
                for (int k = 0; k < channels; ++k) {
                    colour[static_cast<size_t>(k)] = static_cast<uint8_t>(random());
                    other[static_cast<size_t>(k)] = static_cast<uint8_t>(random());
                }
            }
            // Counted down before the parity test, so the last pixel of a stretch has 0 left and
            // takes the first colour. An alternating stretch of 4 sees 3, 2, 1, 0 and gives other,
            // colour, other, colour.
            --left_in_run;
            const bool first = !alternating || left_in_run % 2 == 0;
            for (int k = 0; k < channels; ++k)
                p[k] = first ? colour[static_cast<size_t>(k)] : other[static_cast<size_t>(k)];
        }
    }
    return image;
}

// An empty string stands for a refused image here, since no result code comes back; the refusal
// test relies on that.
std::string encode_ours(save_format format, image_view image, int workers) {
    switch (format) {
        case save_format::jpeg:
            return encode_jpeg(image, workers);
        case save_format::targa:
            return encode_targa(image, workers);
        case save_format::bmp:
            return encode_bmp(image, workers);
        case save_format::png:
            return encode_png(image, workers);
        case save_format::dds:
            break;
    }
    return {};
}

// The same choice of encoder as encode_ours, but through the streaming entry points, which hand
// the bytes to the sink and report a result code.
operation_result write_ours(save_format format, image_view image, int workers,
                            const byte_sink& sink) {
    switch (format) {
        case save_format::jpeg:
            return write_jpeg(image, sink, workers);
        case save_format::targa:
            return write_targa(image, sink, workers);
        case save_format::bmp:
            return write_bmp(image, sink, workers);
        case save_format::png:
            return write_png(image, sink, workers);
        case save_format::dds:
            break;
    }
    // Reached for dds, which no test here passes. The code is one that the refusal test also
    // expects, so a dds row added to its table could pass without any encoder having run.
    return failed(result_code::invalid_request, "not ours");
}

// Gives the reference bytes. An empty string means there is no reference, which file_difference
// reports as a difference.
std::string encode_with_stb(image_view image, save_format format) {
    switch (format) {
        case save_format::jpeg:
            return encode_jpeg_with_stb(image);
        case save_format::targa:
            return encode_targa_with_stb(image);
        case save_format::bmp:
            return encode_bmp_with_stb(image);
        case save_format::png:
            return encode_png_with_stb(image);
        case save_format::dds:
            break;
    }
    return {};
}

const char* format_name(save_format format) {
    switch (format) {
        case save_format::jpeg:
            return "jpeg";
        case save_format::targa:
            return "targa";
        case save_format::bmp:
            return "bmp";
        case save_format::png:
            return "png";
        case save_format::dds:
            return "dds";
    }
    return "?";
}

// The encoders of the differential runs below (PNG has its own, in
// png_encoder_test.cpp), and all four for the contract every encoder keeps.
constexpr save_format our_formats[] = {save_format::jpeg, save_format::targa, save_format::bmp};
constexpr save_format every_format[] = {save_format::jpeg, save_format::targa, save_format::bmp,
                                        save_format::png};

// "" when the files are the same, else where they first differ.
std::string file_difference(const std::string& got, const std::string& expected) {
    // Tested first, because two encoders that both gave nothing would otherwise compare as equal
    // and the test would pass without checking a byte.
    if (expected.empty()) return "stb wrote nothing";
    const size_t common = std::min(got.size(), expected.size());
    for (size_t i = 0; i < common; ++i) {
        // The bytes are compared before the sizes, so the message points at the first wrong byte
        // even when the lengths differ too. "abXd" against "abcd" gives "byte 2 of 4: 88 instead
        // of 99". The casts to uint8_t keep a byte such as 0xFF from printing as -1 where char is
        // signed.
        if (got[i] != expected[i])
            return "byte " + std::to_string(i) + " of " + std::to_string(expected.size()) + ": " +
                   std::to_string(static_cast<uint8_t>(got[i])) + " instead of " +
                   std::to_string(static_cast<uint8_t>(expected[i]));
    }
    // Here the shorter file is a prefix of the longer one, so only the tail is missing or surplus.
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
    return "";
}

struct image_size {
    int width;
    int height;
};

// Every encoder, over every content at sizes from one pixel up, odd sizes and
// sizes not a multiple of the JPEG block, 1 to 4 channels, on 1, 2 and 7
// threads, with and without AVX2.
TEST(EncoderDifferential, SmallImagesGiveStbsBytes) {
    settings_restorer restore;
    const image_size sizes[] = {{1, 1},  {1, 17}, {17, 1},  {2, 2},   {8, 8},
                                {13, 7}, {9, 16}, {16, 24}, {33, 65}, {130, 3}};
    for (const bool avx2 : {false, true}) {
        // A processor without AVX2 skips this round instead of failing the test.
        if (avx2 && !processor_has_avx2()) continue;
        allow_avx2(avx2);
        for (const int threads : {1, 2, 7}) {
            for (const image_size size : sizes) {
                for (int channels = 1; channels <= 4; ++channels) {
                    for (const content c : every_content) {
                        // The seed depends on size and channels alone, 13 x 7 x 3 giving 13 * 31 +
                        // 7 + 3 = 413, so every thread count and vector width encodes the same
                        // picture.
                        image_data image = make_content(
                            c, size.width, size.height, channels,
                            static_cast<uint32_t>(size.width * 31 + size.height + channels));
                        for (const save_format format : our_formats) {
                            // The Targa loops have no vector code.
                            if (avx2 && format == save_format::targa) continue;
                            const image_view view = image;
                            EXPECT_EQ(file_difference(encode_ours(format, view, threads),
                                                      encode_with_stb(view, format)),
                                      "")
                                << format_name(format) << ' ' << content_name(c) << ' '
                                << size.width << " x " << size.height << " x " << channels << ", "
                                << threads << " threads, avx2 " << avx2;
                        }
                    }
                }
            }
        }
    }
}

// Images large enough for many bands, whose joins fall at every bit position
// and among many stuffed 0xFF bytes; and images one block high or wide, where
// each band is a few blocks of few bits.
TEST(EncoderDifferential, ManyBandsJoinToStbsBytes) {
    settings_restorer restore;
    // 517 and 389 both leave 5 over when divided by 8, so the right and bottom blocks are partial.
    // 1 x 2001 is a single column of 251 blocks, the last holding one pixel row, and 8 x 1200 is a
    // column of 150 whole blocks.
    const image_size sizes[] = {{517, 389}, {1, 2001}, {2001, 1}, {8, 1200}};
    for (const bool avx2 : {false, true}) {
        if (avx2 && !processor_has_avx2()) continue;
        allow_avx2(avx2);
        for (const image_size size : sizes) {
            for (const int channels : {1, 3, 4}) {
                for (const content c : {content::noise, content::sphere, content::runs}) {
                    image_data image = make_content(c, size.width, size.height, channels, 77);
                    const image_view view = image;
                    for (const save_format format : our_formats) {
                        if (avx2 && format == save_format::targa) continue;
                        // Made once for each image and format, outside the thread loop, as the
                        // reference does not depend on our thread count and these images are
                        // costly to encode.
                        const std::string expected = encode_with_stb(view, format);
                        for (const int threads : {1, 2, 15}) {
                            EXPECT_EQ(file_difference(encode_ours(format, view, threads), expected),
                                      "")
                                << format_name(format) << ' ' << content_name(c) << ' '
                                << size.width << " x " << size.height << " x " << channels << ", "
                                << threads << " threads, avx2 " << avx2;
                        }
                    }
                }
            }
        }
    }
}

// The block loops in vectors against the same loops one lane at a time, over
// random samples of the ranges the colour conversion gives and their extremes.
TEST(EncoderDifferential, VectorBlockLoopsMatchOneLane) {
    settings_restorer restore;
    // 37 is not a multiple of 2, 4, 8 or 16, so a loop that takes that many blocks at a time has
    // some left over and its ending is tested as well.
    constexpr size_t blocks = 37;
    // Five samples wider than the blocks need, 301 instead of 296, so code that took the rows to
    // be packed without a gap would read the wrong samples from the second row on.
    constexpr size_t stride = blocks * jpeg_block_side + 5;
    // Declared outside the AVX2 loop, so the second setting goes on with fresh samples instead of
    // repeating those of the first.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-128.0f, 127.5f);
    for (const bool avx2 : {false, true}) {
        if (avx2 && !processor_has_avx2()) continue;
        allow_avx2(avx2);
        for (int round = 0; round < 20; ++round) {
            std::vector<float> plane(stride * jpeg_block_side);
            for (float& value : plane) value = sample(random);
            // Some blocks at the extremes, where the DC is largest.
            for (size_t row = 0; row < jpeg_block_side; ++row)
                for (size_t x = 0; x < 8; ++x) {
                    // The first three blocks of the plane are overwritten: one all at the lowest
                    // value, one all at 127, and one a checkerboard of both, which puts its weight
                    // in the highest frequencies instead of the DC. The offsets 8 and 16 take the
                    // block side to be 8.
                    plane[row * stride + x] = -128.0f;
                    plane[row * stride + 8 + x] = 127.0f;
                    plane[row * stride + 16 + x] = (row + x) % 2 ? 127.0f : -128.0f;
                }
            std::vector<int16_t> got(blocks * jpeg_block_samples);
            std::vector<int16_t> expected(blocks * jpeg_block_samples);
            transform_blocks(plane.data(), stride, blocks, got.data());
            transform_blocks_one_lane(plane.data(), stride, blocks, expected.data());
            // An ASSERT, so the first differing round ends the test instead of printing up to
            // twenty pairs of long vectors.
            ASSERT_EQ(got, expected) << "round " << round << ", avx2 " << avx2;
        }

        // Every grey value, and random colours.
        constexpr size_t count = 4096;
        std::vector<float> r(count), g(count), b(count);
        std::uniform_int_distribution<int> byte(0, 255);
        for (size_t i = 0; i < count; ++i) {
            if (i < 256) {
                // Equal channels make grey, so the first 256 entries cover each grey once; the
                // remaining 3840 are random colours.
                r[i] = g[i] = b[i] = static_cast<float>(i);
            } else {
                r[i] = static_cast<float>(byte(random));
                g[i] = static_cast<float>(byte(random));
                b[i] = static_cast<float>(byte(random));
            }
        }
        // One block holds the three output planes one after the other, starting at 0, 4096 and
        // 8192, so a single comparison covers them all.
        std::vector<float> got(count * 3), expected(count * 3);
        convert_to_ycbcr(r.data(), g.data(), b.data(), count, got.data(), got.data() + count,
                         got.data() + 2 * count);
        convert_to_ycbcr_one_lane(r.data(), g.data(), b.data(), count, expected.data(),
                                  expected.data() + count, expected.data() + 2 * count);
        // The floats must be equal, not merely close. Both versions therefore have to round alike:
        // fusing a multiply and an add in just one of them can change a last bit and fail here.
        ASSERT_EQ(got, expected) << "avx2 " << avx2;
    }
}

// The bytes go out in parts as they are ready; a sink that throws (as the
// memory sink does when memory runs out) stops the encoding, which fails
// without passing on anything more.
TEST(EncoderDifferential, BytesGoToTheSinkInPartsAndAThrowingSinkStops) {
    settings_restorer restore;
    const int workers = 4;
    image_data image = make_content(content::noise, 300, 300, 3, 9);
    const image_view view = image;
    for (const save_format format : every_format) {
        std::string joined;
        int calls = 0;
        // The string and the counter are changed without a lock, so this sink counts on being
        // called by one thread at a time and in file order, however many workers encode.
        const byte_sink collect = [&](const uint8_t* bytes, size_t size) {
            joined.append(reinterpret_cast<const char*>(bytes), size);
            ++calls;
        };
        const operation_result result = write_ours(format, view, workers, collect);
        ASSERT_TRUE(result.ok()) << format_name(format) << ": " << result.reason;
        // More than four parts also means that the third call, where the sink below throws, does
        // come before the end of the file.
        EXPECT_GT(calls, 4) << format_name(format);
        EXPECT_EQ(file_difference(joined, encode_with_stb(view, format)), "")
            << format_name(format);

        // The first call fails before any byte has been accepted, the third with part of the file
        // already passed on.
        for (const int failing_call : {1, 3}) {
            int calls_made = 0;
            const byte_sink fail = [&](const uint8_t*, size_t) {
                // The call is counted before the throw, so the failing call is itself part of
                // calls_made.
                if (++calls_made == failing_call) throw std::bad_alloc();
            };
            const operation_result failure = write_ours(format, view, workers, fail);
            // The exception must come back as a result code; if it left the encoder, the test
            // would fail on it here.
            EXPECT_EQ(failure.code, result_code::out_of_memory) << format_name(format);
            EXPECT_FALSE(failure.reason.empty());
            // A larger count would mean that the encoder went on calling the sink after it had
            // thrown.
            EXPECT_EQ(calls_made, failing_call) << format_name(format);
        }
    }
}

// Sizes a header cannot hold and images that are not images are refused
// before a pixel is read or a byte is passed on.
TEST(EncoderDifferential, WhatTheFormatCannotHoldIsRefused) {
    // Four bytes stand behind every size in the table, even 70000 x 70000, so an encoder has to
    // refuse from the header values alone: reading the pixels first would run far past this array.
    static const uint8_t pixel[4] = {1, 2, 3, 4};
    const struct {
        save_format format;
        image_view image;
        result_code expected;
    } cases[] = {
        {save_format::jpeg, {65536, 1, 3, pixel}, result_code::too_large_for_format},
        {save_format::jpeg, {1, 65536, 1, pixel}, result_code::too_large_for_format},
        {save_format::targa, {65536, 1, 4, pixel}, result_code::too_large_for_format},
        {save_format::targa, {1, 65536, 2, pixel}, result_code::too_large_for_format},
        // 70000 x 70000 at 3 bytes a pixel passes the 4 GiB of the size field.
        {save_format::bmp, {70000, 70000, 1, pixel}, result_code::too_large_for_format},
        // 23170 x 23170 x 4 fits an int, but not the filtered rows (one filter
        // byte a row more) in the compressor's largest input.
        {save_format::png, {23170, 23170, 4, pixel}, result_code::too_large_for_format},
        {save_format::png, {1, 1, 5, pixel}, result_code::invalid_request},
        {save_format::png, {1, 0, 3, pixel}, result_code::invalid_request},
        {save_format::jpeg, {1, 1, 0, pixel}, result_code::invalid_request},
        {save_format::targa, {1, 1, 5, pixel}, result_code::invalid_request},
        {save_format::bmp, {1, 1, 3, nullptr}, result_code::invalid_request},
        {save_format::bmp, {0, 1, 3, pixel}, result_code::invalid_request},
    };
    for (const auto& c : cases) {
        bool called = false;
        const byte_sink sink = [&](const uint8_t*, size_t) { called = true; };
        const operation_result result = write_ours(c.format, c.image, usable_core_count(), sink);
        EXPECT_EQ(result.code, c.expected)
            << format_name(c.format) << ' ' << c.image.width << " x " << c.image.height;
        EXPECT_FALSE(result.reason.empty());
        // A refusal after the header had gone out would leave the start of a file with the caller,
        // so the sink must not have been called even once.
        EXPECT_FALSE(called);
        // The form that returns a string has to refuse the same image, which it shows by returning
        // nothing.
        EXPECT_TRUE(encode_ours(c.format, c.image, usable_core_count()).empty());
    }
}

// The largest sides the headers hold still give stb's bytes.
TEST(EncoderDifferential, TheLargestSidesGiveStbsBytes) {
    // Only the two formats of our_formats whose headers hold the sides in 16 bits; BMP has 32-bit
    // fields for them.
    for (const save_format format : {save_format::jpeg, save_format::targa}) {
        // 65535 is one below the 65536 that the refusal test expects to be turned away, so the two
        // tests pin the limit from both sides. The other side stays tiny, which keeps the images
        // under 600,000 bytes.
        for (const image_size size : {image_size{65535, 2}, image_size{3, 65535}}) {
            image_data image = make_content(content::runs, size.width, size.height, 3, 11);
            const image_view view = image;
            EXPECT_EQ(file_difference(encode_ours(format, view, usable_core_count()),
                                      encode_with_stb(view, format)),
                      "")
                << format_name(format) << ' ' << size.width << " x " << size.height;
        }
    }
}

}  // namespace
