/*
 * Checks the PNG encoder from its parts up to whole files. Checksums are compared with bit-by-bit
 * and byte-by-byte definitions, while row filters, the zlib stream and finished files must equal
 * stb's output byte for byte, so even a different choice between equally good filters or matches
 * fails. Inputs are generated from fixed seeds, so a failure repeats from run to run. The AVX2
 * setting outlives a single test, so a test that changes it holds a settings_guard.
 */
#include "io/encode/png/png_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/parallel_bands.h"
#include "core/vector_extensions.h"
#include "io/checksums.h"
#include "io/encode/deflate/deflate_compressor.h"
#include "io/encode/deflate/zlib_stream.h"
#include "io/encode/png/png_filters.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/stb_png_writer.h"
#include "tests/reference/straightforward_png_filter.h"
#include "tests/support/encoder_runs.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Turns AVX2 back on when the test's scope ends, including when an ASSERT returns early. It sets
// true rather than the earlier value, so it suits tests that start with AVX2 allowed.
struct settings_guard {
    ~settings_guard() { allow_avx2(true); }
};

// A 32-bit xorshift generator: the same size and seed give the same bytes, and a shorter request
// gives a prefix of a longer one. A state of 0 would stay 0 for good, so the added 7 is what makes
// seed 0 usable.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 7u;
    for (uint8_t& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Where two byte strings first differ, or "" when they are equal.
std::string first_byte_difference(const std::string& got, const std::string& expected) {
    // Only the common length is compared byte by byte, so neither string is read past its end.
    // "abc" against "abd" gives "byte 2 of 3 differs"; a string that is a prefix of the other
    // falls through to the length message.
    const size_t common = std::min(got.size(), expected.size());
    for (size_t i = 0; i < common; ++i)
        if (got[i] != expected[i])
            return "byte " + std::to_string(i) + " of " + std::to_string(expected.size()) +
                   " differs";
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " bytes instead of " + std::to_string(expected.size());
    return "";
}

// --- Checksums, against their definitions ---------------------------------

uint32_t crc32_by_definition(const uint8_t* data, size_t size) {
    // The bit-reflected CRC-32: the register starts as all ones, takes one bit per step and is
    // inverted at the end. With no input the two inversions cancel and the result is 0, the value
    // a running CRC starts from.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint32_t adler32_by_definition(const uint8_t* data, size_t size) {
    // s1 starts at 1, so empty input gives 1. Reducing after every byte keeps both sums below
    // 65521, which lets them share 32 bits. A single byte of 1 gives s1 = 2 and s2 = 2, hence
    // 0x00020002.
    uint64_t s1 = 1, s2 = 0;
    for (size_t i = 0; i < size; ++i) {
        s1 = (s1 + data[i]) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return static_cast<uint32_t>((s2 << 16) | s1);
}

TEST(Checksums, KnownValues) {
    // A running CRC starts from 0 and a running Adler from 1. The null pointer cases below require
    // that zero bytes hand the starting value back without reading the data.
    const auto text = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(update_crc32(0, text, 9), 0xCBF43926u);
    EXPECT_EQ(update_adler32(1, text, 9), 0x091E01DEu);
    EXPECT_EQ(update_crc32(0, reinterpret_cast<const uint8_t*>("IEND"), 4), 0xAE426082u);
    EXPECT_EQ(update_crc32(0, nullptr, 0), 0u);
    EXPECT_EQ(update_adler32(1, nullptr, 0), 1u);
}

TEST(Checksums, AgreeWithTheDefinitionsAtEveryLengthAndSplit) {
    // All 0xFF bytes push Adler's sums to their largest between reductions.
    std::vector<uint8_t> saturated(70000, 0xFF);
    for (const std::vector<uint8_t>& bytes : {random_bytes(70000, 3), saturated}) {
        // 5552 is the longest run of 0xFF bytes whose Adler sums fit in 32 bits without a
        // reduction, so the sizes sit on both sides of it and at twice it. Those around 16 test
        // the step between whole vectors and leftover bytes.
        for (size_t size :
             {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{255}, size_t{5551},
              size_t{5552}, size_t{5553}, size_t{11104}, size_t{65536}, size_t{70000}}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(update_crc32(0, bytes.data(), size), crc32_by_definition(bytes.data(), size));
            EXPECT_EQ(update_adler32(1, bytes.data(), size),
                      adler32_by_definition(bytes.data(), size));
            // In two pieces, continued and combined.
            const size_t split = size / 3;
            // For sizes 0 and 1 the split is 0, so the first piece is empty and its checksums are
            // the starting values; continuing and combining must cope with that too.
            const uint32_t crc_first = update_crc32(0, bytes.data(), split);
            const uint32_t adler_first = update_adler32(1, bytes.data(), split);
            EXPECT_EQ(update_crc32(crc_first, bytes.data() + split, size - split),
                      crc32_by_definition(bytes.data(), size));
            EXPECT_EQ(update_adler32(adler_first, bytes.data() + split, size - split),
                      adler32_by_definition(bytes.data(), size));
            // Unlike continuing, combining starts the second piece afresh and joins two finished
            // checksums, so it needs that piece's length but none of its bytes.
            EXPECT_EQ(combine_crc32(crc_first, update_crc32(0, bytes.data() + split, size - split),
                                    size - split),
                      crc32_by_definition(bytes.data(), size));
            EXPECT_EQ(
                combine_adler32(adler_first, update_adler32(1, bytes.data() + split, size - split),
                                size - split),
                adler32_by_definition(bytes.data(), size));
        }
    }
}

TEST(Checksums, CombineOverPiecesLongerThanTheAdlerModulus) {
    const std::vector<uint8_t> bytes = random_bytes(3 * 65521 + 77, 11);
    // The second piece is 131114 bytes long, which is 2 * 65521 + 72, so a combination that uses
    // the length without reducing it by the modulus can go wrong here.
    const size_t split = 65521 + 5;
    const size_t rest = bytes.size() - split;
    EXPECT_EQ(combine_adler32(update_adler32(1, bytes.data(), split),
                              update_adler32(1, bytes.data() + split, rest), rest),
              adler32_by_definition(bytes.data(), bytes.size()));
    EXPECT_EQ(combine_crc32(update_crc32(0, bytes.data(), split),
                            update_crc32(0, bytes.data() + split, rest), rest),
              crc32_by_definition(bytes.data(), bytes.size()));
}

// --- Row filters: the vector code against stb's byte-at-a-time choice -----

// A row whose filters give close sums, so a wrong sum or tie shows: small
// steps around a level, with runs where several filters give the same sum.
std::vector<uint8_t> smooth_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = random_bytes(size, seed);
    int level = 128;
    for (size_t i = 0; i < size; ++i) {
        // Each step lies between -2 and 2: a random byte of 203 gives 203 % 5 - 2 = 1 and moves
        // the level from 128 to 129. The level may leave 0..255; the cast then wraps it, which
        // puts a jump into the row.
        level += (bytes[i] % 5) - 2;
        bytes[i] = static_cast<uint8_t>(level);
    }
    return bytes;
}

TEST(PngFilters, VectorCodeMakesStbsChoiceAndBytes) {
    settings_guard guard;
    const size_t widths[] = {1, 2, 3, 5, 8, 15, 16, 17, 31, 32, 33, 47, 64, 100, 257, 1000};
    int rows_checked = 0;
    for (bool avx2 : {false, true}) {
        // The flag goes straight to filter_png_row, so without this check the test would run AVX2
        // instructions on a processor that lacks them.
        if (avx2 && !processor_has_avx2()) continue;
        for (int channels = 1; channels <= 4; ++channels) {
            for (size_t width : widths) {
                const size_t row_bytes = width * channels;
                for (int content = 0; content < 4; ++content) {
                    SCOPED_TRACE(testing::Message()
                                 << "AVX2 " << avx2 << ", " << channels << " channels, width "
                                 << width << ", content " << content);
                    const uint32_t seed = static_cast<uint32_t>(width * 8 + channels + content);
                    std::vector<uint8_t> row, above;
                    if (content == 0) {  // noise
                        row = random_bytes(row_bytes, seed);
                        above = random_bytes(row_bytes, seed + 1000);
                    } else if (content == 1) {  // smooth
                        row = smooth_bytes(row_bytes, seed);
                        above = smooth_bytes(row_bytes, seed);
                        // Both rows come from the same seed, so after this step each byte of the
                        // row is one less than the byte above it, modulo 256. Up then leaves 255,
                        // or -1, in every place.
                        for (uint8_t& b : above) b = static_cast<uint8_t>(b + 1);
                    } else if (content == 2) {  // flat: every filter ties somewhere
                        row.assign(row_bytes, 200);
                        above.assign(row_bytes, 200);
                    } else {  // extremes: 0, 127, 128 and 255 next to each other
                        const uint8_t extremes[] = {0, 255, 128, 127, 1, 129};
                        row.resize(row_bytes);
                        above.resize(row_bytes);
                        for (size_t i = 0; i < row_bytes; ++i) {
                            // Since 7 % 6 is 1 and 5 % 6 is 5, the row walks the table forwards
                            // while the row above walks it backwards, which brings many different
                            // pairs of extremes together.
                            row[i] = extremes[(i * 7 + seed) % 6];
                            above[i] = extremes[(i * 5 + seed / 3) % 6];
                        }
                    }
                    const std::vector<uint8_t> zeros(row_bytes, 0);
                    for (bool first_row : {false, true}) {
                        // One extra byte holds the filter's number in front of the row. Filling
                        // `got` with 0xAA makes a byte that the filter fails to write stand out
                        // from the expected one.
                        std::vector<uint8_t> expected(row_bytes + 1), got(row_bytes + 1, 0xAA);
                        filter_png_row_straightforward(row.data(),
                                                       first_row ? nullptr : above.data(),
                                                       row_bytes, channels, expected.data());
                        // The two functions take a first row differently: the reference wants a
                        // null pointer, the encoder's filter a real row of zeros. Both must lead
                        // to the same choice and bytes.
                        filter_png_row(row.data(), first_row ? zeros.data() : above.data(),
                                       row_bytes, channels, avx2, got.data());
                        EXPECT_EQ(got, expected) << (first_row ? "first row" : "later row");
                        ++rows_checked;
                    }
                }
            }
        }
    }
    // Keeps the test from passing without having compared a single row.
    EXPECT_GT(rows_checked, 0);
}

TEST(PngFilters, TiesGoToTheLowerFilterAndTheFirstRowNeverTakesUpOrPaeth) {
    // A flat row under an equal row: none and sub give 200 as -56 per byte
    // once, up gives zeros. On the first row "up" is none again, and Paeth is
    // sub, so neither of them can win.
    const std::vector<uint8_t> row(12, 200), above(12, 200), zeros(12, 0);
    std::vector<uint8_t> out(13);
    filter_png_row(row.data(), above.data(), 12, 3, false, out.data());
    // Paeth also predicts 200 everywhere on this row and sums to 0, so getting 2 and not 4 shows
    // that the lower number wins the tie.
    EXPECT_EQ(out[0], 2);  // up: all zero
    filter_png_row(row.data(), zeros.data(), 12, 3, false, out.data());
    // Sub and Paeth both cost 3 * 56 = 168 here, against 12 * 56 = 672 for none and up, so this is
    // a tie between 1 and 4.
    EXPECT_EQ(out[0], 1);  // sub: 200 three times, then zeros
    filter_png_row_straightforward(row.data(), nullptr, 12, 3, out.data());
    EXPECT_EQ(out[0], 1);
    // Zeros everywhere: every filter sums to 0 and the lowest, none, wins.
    filter_png_row(zeros.data(), zeros.data(), 12, 3, false, out.data());
    EXPECT_EQ(out[0], 0);
}

// --- The compressor, against stb's ------------------------------------------

struct stream_case {
    // Goes into the failure trace; several cases share a name, so the size may be needed to tell
    // them apart.
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    // Starts with empty input and goes through lengths too short to hold a match, as deflate's
    // shortest match is 3 bytes.
    for (size_t size : {0, 1, 2, 3, 4, 5, 7, 64})
        cases.push_back({"short noise", random_bytes(size, 5)});
    cases.push_back({"zeros", std::vector<uint8_t>(100000, 0)});
    // The stored bound's chunks end at multiples of 2^18: inputs ending just
    // before, at and after one.
    for (size_t size : {(size_t{1} << 18) - 1, size_t{1} << 18, (size_t{1} << 18) + 1,
                        (size_t{1} << 18) + 2, (size_t{1} << 18) + 300})
        cases.push_back({"noise around a bound chunk's end", random_bytes(size, 14)});
    cases.push_back({"noise, stored", random_bytes(200000, 6)});
    {
        // Repeats of a noise block further back than the window reaches, and
        // just within it: matches must stop at 32767 back.
        std::vector<uint8_t> far;
        for (size_t period : {32766, 32767, 32768, 40000}) {
            // The seed is the period itself, so the blocks differ from each other and the 5000
            // repeated bytes have their source exactly one period back, not in an earlier block.
            const std::vector<uint8_t> block = random_bytes(period, static_cast<uint32_t>(period));
            far.insert(far.end(), block.begin(), block.end());
            far.insert(far.end(), block.begin(), block.begin() + 5000);
        }
        cases.push_back({"repeats at the window's edge", far});
    }
    {
        // Repeats 32766 to 32768 back around position 2^19, where the 32K
        // epochs the buckets' tags keep (modulo 16) start again from 0: the
        // window reaches across, and ends at 32767 there too.
        // Zeros before the noise keep the block shorter than the stored form.
        constexpr size_t wrap = size_t{1} << 19;
        std::vector<uint8_t> across(wrap - 40000, 0);
        const std::vector<uint8_t> noise = random_bytes(100000, 13);
        across.insert(across.end(), noise.begin(), noise.end());
        // Copying runs upwards and reads from inside the noise: the lowest source is wrap - 35767,
        // while the zeros end at wrap - 40000. A match found here is therefore one of the planned
        // distances and not a run of zeros.
        for (size_t j = wrap - 3000; j < wrap + 3000; ++j) across[j] = across[j - 32767];
        for (size_t j = wrap + 10000; j < wrap + 11000; ++j) across[j] = across[j - 32768];
        for (size_t j = wrap + 20000; j < wrap + 21000; ++j) across[j] = across[j - 32766];
        // Breaks every few hundred bytes, so that matches start again near the wrap.
        for (size_t j = wrap - 3000; j < wrap + 21000; j += 37 + j % 300) across[j] ^= 0x5A;
        cases.push_back({"repeats across the epochs' wrap", across});
    }
    {
        // Short repeats with small changes: many candidates of equal length,
        // lazy matches, lengths around 258.
        std::vector<uint8_t> text = random_bytes(300000, 8);
        for (size_t i = 0; i < text.size(); ++i) {
            // The random byte decides about the change before it is overwritten: only 1 and 2
            // alter the letter, so roughly one position in 128 differs from the repeating pattern.
            text[i] = static_cast<uint8_t>("abcab"[i % 5] + (text[i] < 3 ? text[i] : 0));
            // Replaces the first 300 of every 1031 bytes with x, and with y where the position is
            // a multiple of 257. The first stretch is a y, 256 times x, another y and 42 times x,
            // so runs end close to deflate's longest match of 258.
            if (i % 1031 < 300) text[i] = static_cast<uint8_t>('x' + (i % 257 == 0));
        }
        cases.push_back({"text-like", text});
    }
    {
        // A few symbols: the hash buckets overflow and are cut again and again.
        std::vector<uint8_t> few = random_bytes(300000, 9);
        for (uint8_t& b : few) b = static_cast<uint8_t>(b % 3);
        cases.push_back({"three symbols", few});
    }
    {
        // Compressible at first, then noise: the compressed block passes the
        // stored length only near the end.
        std::vector<uint8_t> mixed(40000, 7);
        const std::vector<uint8_t> noise = random_bytes(400000, 10);
        mixed.insert(mixed.end(), noise.begin(), noise.end());
        cases.push_back({"runs then noise", mixed});
    }
    {
        // Noise with a few long runs: just below the stored length.
        std::vector<uint8_t> nearly = random_bytes(200000, 12);
        std::memset(nearly.data() + 1000, 0, 12000);
        cases.push_back({"noise with one run", nearly});
    }
    return cases;
}

TEST(DeflateCompressor, GivesStbsStreamByteForByte) {
    for (const stream_case& c : stream_cases()) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.bytes.size() << " bytes");
        const std::string expected = deflate_with_stb(c.bytes.data(), c.bytes.size());
        // An empty string would mean that the reference itself gave no stream, since even empty
        // input has a zlib header and checksum.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(first_byte_difference(deflate_like_stb(c.bytes.data(), c.bytes.size()), expected),
                  "");
        // With the stored bound made from the start and from the middle.
        for (size_t from : {size_t{0}, c.bytes.size() / 2})
            EXPECT_EQ(
                first_byte_difference(
                    deflate_like_stb_with_bound(c.bytes.data(), c.bytes.size(), from), expected),
                "")
                << "bound from " << from;
    }
}

TEST(DeflateCompressor, CoversBothTheCompressedAndTheStoredForm) {
    // The cases above must exercise both forms, or the comparison proves less.
    const std::vector<uint8_t> zeros(100000, 0);
    // Size and seed match the "noise, stored" case, and the zeros match the "zeros" case, so what
    // is found here holds for the inputs of the stb comparison.
    const std::vector<uint8_t> noise = random_bytes(200000, 6);
    const std::string compressed = deflate_like_stb(zeros.data(), zeros.size());
    const std::string stored = deflate_like_stb(noise.data(), noise.size());
    ASSERT_GT(compressed.size(), 3u);
    ASSERT_GT(stored.size(), 3u);
    // The two bytes before this one are the zlib header. In a deflate block's first byte the
    // lowest bit marks the final block and the next two give its type, so 3 means final with type
    // 1.
    EXPECT_EQ(compressed[2] & 7, 3);  // final block, fixed codes
    // The final bit is masked out because a stored block holds at most 65535 bytes: 200000 bytes
    // need at least four blocks, and the first of them is not the last.
    EXPECT_EQ(stored[2] & 6, 0);      // a stored block
    // stored_stream_length leaves out four bytes, the size of the Adler-32 that ends a zlib
    // stream.
    EXPECT_EQ(stored.size(), stored_stream_length(noise.size()) + 4);
    EXPECT_LT(compressed.size(), 1000u);
}

TEST(DeflateCompressor, InputArrivingInPiecesGivesTheSameStream) {
    for (const stream_case& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        const std::string whole = deflate_like_stb(c.bytes.data(), c.bytes.size());
        deflate_compressor compressor;
        ASSERT_TRUE(begin_deflate(compressor, c.bytes.data(), c.bytes.size()));
        // `available` is the total number of bytes ready from the start of the input, not the size
        // of the next piece. The first call offers none, later ones 777 more each, and the clamp
        // stops at the real size. The loop ends only when the compressor reports that it has
        // finished.
        for (size_t available = 0; !deflate_finished(compressor); available += 777)
            deflate_available(compressor, std::min(available, c.bytes.size()));
        std::string pieces;
        // The compressor is not asked for the checksum: the caller passes the Adler-32 of the
        // uncompressed input, which has to cover all of it.
        write_zlib_stream(compressor, update_adler32(1, c.bytes.data(), c.bytes.size()),
                          [&](const uint8_t* bytes, size_t size) {
                              pieces.append(reinterpret_cast<const char*>(bytes), size);
                          });
        EXPECT_EQ(first_byte_difference(pieces, whole), "");
        EXPECT_EQ(zlib_stream_length(compressor), whole.size());
    }
}

// --- Whole files, against stb's writer ----------------------------------------

enum class content { noise, gradient, sphere, flat, stripes, columns };

const char* content_name(content c) {
    // There is no default case, so a compiler that checks switches over enums can point out a
    // missing one. A new content needs a case here and in make_content.
    switch (c) {
        case content::noise:
            return "noise";
        case content::gradient:
            return "gradient";
        case content::sphere:
            return "sphere";
        case content::flat:
            return "flat";
        case content::stripes:
            return "stripes";
        case content::columns:
            return "columns";
    }
    return "?";
}

image_data make_content(content c, int width, int height, int channels, uint32_t seed) {
    // The seed matters to the three patterned contents; flat, stripes and columns come out the
    // same for every seed.
    switch (c) {
        case content::noise:
            return make_patterned_image(image_pattern::noise, width, height, channels, seed);
        case content::gradient:
            return make_patterned_image(image_pattern::gradient, width, height, channels, seed);
        case content::sphere:
            return make_patterned_image(image_pattern::sphere, width, height, channels, seed);
        case content::flat:
            return make_filled_image(width, height, channels, {90, 180, 255, 7});
        case content::stripes: {
            // Rows of two colours in bands of three rows.
            image_data image = allocate_image(width, height, channels);
            const size_t row = static_cast<size_t>(width) * channels;
            for (int y = 0; y < height; ++y)
                std::memset(image.pixels + y * row, (y / 3) % 2 ? 250 : 10, row);
            return image;
        }
        case content::columns: {
            image_data image = allocate_image(width, height, channels);
            // i / channels is the pixel's index and the remainder by width its column, so all
            // channels and rows agree. Column 9 gives 9 % 7 * 37 = 74, and the largest value, 6 *
            // 37 = 222, still fits in a byte.
            for (size_t i = 0; i < image_byte_count(width, height, channels); ++i)
                image.pixels[i] = static_cast<uint8_t>(((i / channels) % width) % 7 * 37);
            return image;
        }
    }
    return {};
}

void expect_stbs_file(const image_data& image, const std::string& what) {
    const std::string expected = encode_png_with_stb(image);
    // Inside a helper, ASSERT returns from the helper alone, so the calling test goes on with its
    // next image. `what` is therefore needed in both messages to tell which image failed.
    ASSERT_FALSE(expected.empty()) << what;
    EXPECT_EQ(first_byte_difference(encode_png(image, usable_core_count()), expected), "") << what;
}

TEST(PngEncoder, GivesStbsFileForEveryContentSizeAndChannelCount) {
    settings_guard guard;
    struct size_case {
        int width, height;
    };
    const size_case sizes[] = {{1, 1}, {1, 9},  {9, 1},   {2, 2},
                               {3, 7}, {17, 5}, {64, 33}, {101, 99}};
    const content contents[] = {content::noise, content::gradient, content::sphere,
                                content::flat,  content::stripes,  content::columns};
    // 8 sizes, 4 channel counts and 6 contents make 192 files. The sizes include single rows,
    // columns and pixels, where the filters lack a neighbour above, to the left or both.
    for (const size_case& size : sizes)
        for (int channels = 1; channels <= 4; ++channels)
            for (content c : contents) {
                image_data image = make_content(c, size.width, size.height, channels, 3);
                expect_stbs_file(image, std::to_string(size.width) + " x " +
                                            std::to_string(size.height) + " x " +
                                            std::to_string(channels) + " " + content_name(c));
            }
}

TEST(PngEncoder, LongRowsAndColumnsGiveStbsFile) {
    // One row longer than a filtering chunk; one column of many chunks.
    for (int channels : {1, 3, 4}) {
        image_data wide = make_content(content::gradient, 70000, 1, channels, 4);
        expect_stbs_file(wide, "70000 x 1 x " + std::to_string(channels));
        // Every row is one pixel behind its own filter byte, so with 4 channels the filtered data
        // is 70000 * 5 = 350000 bytes and no pixel has a left neighbour.
        image_data tall = make_content(content::sphere, 1, 70000, channels, 4);
        expect_stbs_file(tall, "1 x 70000 x " + std::to_string(channels));
    }
}

TEST(PngEncoder, LargeImagesOnSeveralThreadsGiveStbsFile) {
    // Over 4 MiB of rows, so that the helper makes the stored bound of the
    // last 2/5: noise is known stored early, a smooth map compresses, and
    // noise with smooth bands lies near the stored length.
    settings_guard guard;
    // The filtered rows take 1200 * (3600 + 1) = 4321200 bytes, only just above 4 MiB (4194304). A
    // slightly smaller image would no longer reach the case this test is for.
    const int width = 1200, height = 1200;
    image_data banded = make_content(content::noise, width, height, 3, 21);
    const image_data smooth = make_content(content::sphere, width, height, 3, 22);
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        if (y % 64 < 5) std::memcpy(banded.pixels + y * row, smooth.pixels + y * row, row);
    const image_data noise = make_content(content::noise, width, height, 3, 23);
    const struct {
        const char* name;
        // A reference, so the cases copy no pixels; the images above have to live as long as this
        // array.
        const image_data& image;
    } cases[] = {{"noise", noise}, {"sphere", smooth}, {"noise with smooth bands", banded}};
    for (const auto& c : cases) {
        const std::string expected = encode_png_with_stb(c.image);
        ASSERT_FALSE(expected.empty());
        for (int workers : {2, 3}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " threads");
            EXPECT_EQ(first_byte_difference(encode_png(c.image, workers), expected), "");
        }
    }
}

TEST(PngEncoder, AnyNumberOfThreadsAndEitherVectorWidthGiveStbsFile) {
    settings_guard guard;
    // Several filtering chunks each, one compressible, one stored.
    const content contents[] = {content::sphere, content::noise};
    for (content c : contents) {
        for (int channels : {3, 4}) {
            // The filtered rows come to 333 * 1804 = 600732 bytes with 3 channels and 800865 with
            // 4, well under the 4 MiB of the test for large images.
            image_data image = make_content(c, 601, 333, channels, 5);
            const std::string expected = encode_png_with_stb(image);
            ASSERT_FALSE(expected.empty());
            for (int workers : {1, 2, 3, 8}) {
                for (bool avx2 : {false, true}) {
                    // This only permits AVX2, so the trace below prints avx2_in_use(), which tells
                    // what a failing run really used.
                    allow_avx2(avx2);
                    SCOPED_TRACE(testing::Message()
                                 << content_name(c) << ", " << channels << " channels, " << workers
                                 << " threads, AVX2 " << avx2_in_use());
                    EXPECT_EQ(first_byte_difference(encode_png(image, workers), expected), "");
                }
            }
        }
    }
}

// The first data chunk's stream, from a file of one IDAT chunk.
std::string zlib_stream_of(const std::string& png) {
    // The signature takes 8 bytes and the IHDR chunk 25, so the next chunk has its length at 33,
    // its type at 37 and its data at 41. With the 4-byte CRC, 45 bytes is the least that can hold
    // it. Anything else gives an empty string, which the callers' size checks catch.
    if (png.size() < 45 || png.compare(37, 4, "IDAT") != 0) return {};
    const size_t length = (static_cast<uint8_t>(png[33]) << 24) |
                          (static_cast<uint8_t>(png[34]) << 16) |
                          (static_cast<uint8_t>(png[35]) << 8) | static_cast<uint8_t>(png[36]);
    return png.substr(41, length);
}

TEST(PngEncoder, NoiseFallsBackToStoredBlocksAndSmoothMapsCompress) {
    image_data noise = make_content(content::noise, 300, 300, 3, 6);
    image_data smooth = make_content(content::sphere, 300, 300, 3, 6);
    const std::string stored = zlib_stream_of(encode_png(noise, usable_core_count()));
    const std::string compressed = zlib_stream_of(encode_png(smooth, usable_core_count()));
    ASSERT_GT(stored.size(), 3u);
    ASSERT_GT(compressed.size(), 3u);
    EXPECT_EQ(stored[2] & 6, 0);
    // 300 rows of 900 bytes and a filter byte each make 270300 bytes of input to the compressor.
    EXPECT_EQ(stored.size(), stored_stream_length(300 * (300 * 3 + 1)) + 4);
    EXPECT_EQ(compressed[2] & 7, 3);
    // 90000 bytes is about a third of the filtered rows, so this fails if the smooth image were
    // stored.
    EXPECT_LT(compressed.size(), 300u * 300u);
}

TEST(PngEncoder, FileGoesToTheSinkInOrder) {
    image_data image = make_content(content::gradient, 257, 300, 3, 7);
    std::string pieces;
    size_t calls = 0;
    const operation_result result = write_png(
        image,
        [&](const uint8_t* bytes, size_t size) {
            pieces.append(reinterpret_cast<const char*>(bytes), size);
            ++calls;
        },
        usable_core_count());
    EXPECT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(first_byte_difference(pieces, encode_png_with_stb(image)), "");
    // More than one call shows that the file arrives in pieces, so the comparison above also tests
    // their order.
    EXPECT_GT(calls, 1u);
}

TEST(PngEncoder, RefusesWhatItCannotEncodeBeforeWritingAnything) {
    // 100 bytes, enough for the 4 x 5 views even with 5 channels. The 65536 x 65536 view has far
    // fewer pixels behind it than it claims, so it must be refused from its dimensions, before a
    // pixel is read. Its product is 2^32, which would wrap to 0 in 32 bits.
    std::vector<uint8_t> pixels(5 * 4 * 5, 0);
    const struct {
        image_view image;
        result_code code;
    } cases[] = {
        {image_view{}, result_code::invalid_request},
        {image_view{4, 5, 0, pixels.data()}, result_code::invalid_request},
        {image_view{4, 5, 5, pixels.data()}, result_code::invalid_request},
        {image_view{0, 5, 3, pixels.data()}, result_code::invalid_request},
        {image_view{4, 5, 3, nullptr}, result_code::invalid_request},
        // Rows of more than 2 GiB together: larger than one data chunk holds.
        {image_view{65536, 65536, 1, pixels.data()}, result_code::too_large_for_format},
    };
    for (const auto& c : cases) {
        // Set by the sink on any call, so even a PNG signature sent ahead of the refusal would
        // fail the test.
        bool written = false;
        const operation_result result = write_png(
            c.image, [&](const uint8_t*, size_t) { written = true; }, usable_core_count());
        EXPECT_EQ(result.code, c.code)
            << c.image.width << " x " << c.image.height << " x " << c.image.channels;
        EXPECT_FALSE(result.reason.empty());
        EXPECT_FALSE(written);
        // encode_png has no result code to return; a refusal shows as an empty string.
        EXPECT_TRUE(encode_png(c.image, usable_core_count()).empty());
    }
}

TEST(PngEncoder, SavedFilesAreStbs) {
    image_data image = make_content(content::sphere, 123, 77, 4, 8);
    // Goes through the general saving function instead of encode_png, so choosing the format there
    // must not change a byte.
    EXPECT_EQ(first_byte_difference(encode_image(image, save_format::png, usable_core_count()),
                                    encode_png_with_stb(image)),
              "");
}

}  // namespace
