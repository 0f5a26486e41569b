#include "io/encode/deflate/stored_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bench/save_images.h"
#include "core/vector_extensions.h"
#include "io/checksums.h"
#include "io/encode/deflate/deflate_compressor.h"
#include "io/encode/deflate/zlib_stream.h"
#include "io/encode/png/png_filters.h"
#include "tests/reference/stb_png_writer.h"
#include "tests/support/encoder_runs.h"

using namespace quillfen;

namespace {

uint32_t next_random(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Noise with stretches that compress (runs, repeats of what came before, a
// few symbols), about `compressible` of every 1024 bytes.
std::vector<uint8_t> mixed_bytes(size_t size, int compressible, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 11u;
    size_t i = 0;
    while (i < size) {
        const size_t stretch = 64 + next_random(state) % 960;
        const bool compresses = static_cast<int>(next_random(state) % 1024) < compressible;
        const uint32_t kind = next_random(state) % 3;
        const size_t distance = 1 + next_random(state) % 30000;
        for (size_t k = 0; k < stretch && i < size; ++k, ++i) {
            if (!compresses) {
                bytes[i] = static_cast<uint8_t>(next_random(state) >> 24);
            } else if (kind == 0) {
                bytes[i] = 0;
            } else if (kind == 1 && i >= distance) {
                bytes[i] = bytes[i - distance];
            } else {
                bytes[i] = static_cast<uint8_t>(next_random(state) % 3);
            }
        }
    }
    return bytes;
}

// The rows of `image` as the PNG encoder filters them: what it compresses.
std::vector<uint8_t> filtered_rows(const image_data& image) {
    const size_t row_bytes = static_cast<size_t>(image.width) * image.channels;
    std::vector<uint8_t> rows((row_bytes + 1) * static_cast<size_t>(image.height));
    const std::vector<uint8_t> zeros(row_bytes, 0);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + static_cast<size_t>(y) * row_bytes;
        filter_png_row(row, y > 0 ? row - row_bytes : zeros.data(), row_bytes, image.channels,
                       avx2_in_use(), rows.data() + static_cast<size_t>(y) * (row_bytes + 1));
    }
    return rows;
}

// `size` bytes of which no three in a row occur twice, exactly `high` of them
// 144 or more (9-bit literals), the rest below (8 bits), from `seed`.
std::vector<uint8_t> distinct_triples(size_t size, size_t high, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::vector<bool> is_high(size, false);
    uint32_t state = seed * 2654435761u + 5u;
    for (size_t placed = 0; placed < high;) {
        const size_t at = next_random(state) % size;
        if (!is_high[at]) {
            is_high[at] = true;
            ++placed;
        }
    }
    std::set<uint32_t> seen;
    for (size_t i = 0; i < size; ++i) {
        for (;;) {
            const uint32_t r = next_random(state) >> 8;
            bytes[i] = static_cast<uint8_t>(is_high[i] ? 144 + r % 112 : r % 144);
            if (i < 2) break;
            const uint32_t triple =
                uint32_t{bytes[i - 2]} << 16 | uint32_t{bytes[i - 1]} << 8 | bytes[i];
            if (seen.insert(triple).second) break;
        }
    }
    return bytes;
}

bool is_stored(const std::string& stream) {
    // The stored form's first block header follows the zlib header; a
    // compressed block starts with bits 1 (final) and 01 (fixed codes).
    return stream.size() > 2 && (static_cast<uint8_t>(stream[2]) & 6) == 0;
}

}  // namespace

TEST(StoredBound, IsTheCheapestPathOfLiteralsAndMatches) {
    // No three bytes repeat: every byte is a literal, 8 bits below 144 and 9
    // from it.
    std::vector<uint8_t> distinct(200);
    uint64_t literal_bits = 0;
    for (size_t i = 0; i < distinct.size(); ++i) {
        distinct[i] = static_cast<uint8_t>(i);
        literal_bits += distinct[i] < 144 ? 8 : 9;
    }
    const stored_bound_bits distinct_bound = make_stored_bound(distinct.data(), distinct.size());
    ASSERT_NE(distinct_bound.bits_from, nullptr);
    EXPECT_EQ(distinct_bound.bits_from[0], literal_bits);

    // "abc" again and again: three literals, then one match 3 back (12 bits,
    // no extra bits) that may run to the end.
    std::vector<uint8_t> repeats(1000);
    for (size_t i = 0; i < repeats.size(); ++i) repeats[i] = static_cast<uint8_t>("abc"[i % 3]);
    const stored_bound_bits repeats_bound = make_stored_bound(repeats.data(), repeats.size());
    ASSERT_NE(repeats_bound.bits_from, nullptr);
    EXPECT_EQ(repeats_bound.bits_from[0], 3u * 8u + 12u);

    // The same over three and a half chunks: a match from one chunk may end
    // anywhere in the next, and each chunk after the first adds the least it
    // costs from where one can end, another 12-bit match.
    std::vector<uint8_t> long_repeats(3 * stored_bound_chunk + stored_bound_chunk / 2);
    for (size_t i = 0; i < long_repeats.size(); ++i)
        long_repeats[i] = static_cast<uint8_t>("abc"[i % 3]);
    const stored_bound_bits long_bound =
        make_stored_bound(long_repeats.data(), long_repeats.size());
    ASSERT_NE(long_bound.bits_from, nullptr);
    EXPECT_EQ(long_bound.bits_from[0], 3u * 8u + 12u + 3u * 12u);
    // From the second chunk on: its own match and the two chunks after it.
    EXPECT_EQ(long_bound.bits_from[stored_bound_chunk / stored_bound_step], 12u + 2u * 12u);

    // Three bytes again, 100 back, and no fourth: a 3-byte match, 12 bits and
    // the 5 extra bits of distances 65 to 128, instead of three literals.
    std::vector<uint8_t> three_again;
    for (int b = 0; b < 100; ++b) three_again.push_back(static_cast<uint8_t>(b));
    for (int b : {0, 1, 2, 200, 201, 202, 203}) three_again.push_back(static_cast<uint8_t>(b));
    const stored_bound_bits three_bound = make_stored_bound(three_again.data(), three_again.size());
    ASSERT_NE(three_bound.bits_from, nullptr);
    EXPECT_EQ(three_bound.bits_from[0], 100u * 8u + 12u + 5u + 4u * 9u);

    // A match further back costs the distance's extra bits: 8 distinct
    // bytes, then the same 8 again (distance 8: 1 extra bit).
    std::vector<uint8_t> twice;
    for (int round = 0; round < 2; ++round)
        for (uint8_t b : {10, 20, 30, 40, 50, 60, 70, 80}) twice.push_back(b);
    const stored_bound_bits twice_bound = make_stored_bound(twice.data(), twice.size());
    ASSERT_NE(twice_bound.bits_from, nullptr);
    EXPECT_EQ(twice_bound.bits_from[0], 8u * 8u + 12u + 1u);
}

TEST(StoredBound, NeverExceedsTheBitsOfStbsParseFromAnyStep) {
    // What stb's compressor spends on the input from a step on, without the
    // bytes before it, is one parse the bound must stay under: the block's
    // bits less its 3-bit header and 7-bit end code.
    int steps_checked = 0;
    for (int compressible : {80, 150, 400}) {
        for (uint32_t seed : {1u, 2u}) {
            const std::vector<uint8_t> input = mixed_bytes(700000, compressible, seed);
            const stored_bound_bits bound = make_stored_bound(input.data(), input.size());
            ASSERT_NE(bound.bits_from, nullptr);
            for (uint64_t at = 0; at < input.size(); at += stored_bound_step) {
                const std::string rest =
                    deflate_with_stb(input.data() + at, input.size() - static_cast<size_t>(at));
                if (is_stored(rest)) continue;
                SCOPED_TRACE(testing::Message() << compressible << " of 1024 compressible, seed "
                                                << seed << ", from " << at);
                const uint64_t block_bits = 8 * (rest.size() - 2 - 4);
                EXPECT_LE(bound.bits_from[at / stored_bound_step] + 3 + 7, block_bits);
                ++steps_checked;
            }
        }
    }
    EXPECT_GT(steps_checked, 20);
}

TEST(StoredBound, MadeFromAChunkOnIsTheWholeBoundThereAndZeroBefore) {
    const std::vector<uint8_t> input = mixed_bytes(5 * stored_bound_chunk + 12345, 150, 3);
    const stored_bound_bits whole = make_stored_bound(input.data(), input.size());
    for (uint64_t from : {stored_bound_chunk, 3 * stored_bound_chunk + 1000}) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        const stored_bound_bits part = make_stored_bound(input.data(), input.size(), from);
        ASSERT_NE(part.bits_from, nullptr);
        const uint64_t first = from / stored_bound_chunk * stored_bound_chunk;
        for (uint64_t at = 0; at < input.size(); at += stored_bound_step) {
            const uint64_t step = at / stored_bound_step;
            if (at < first)
                EXPECT_EQ(part.bits_from[step], 0u) << "at " << at;
            else
                EXPECT_EQ(part.bits_from[step], whole.bits_from[step]) << "at " << at;
        }
    }
}

TEST(StoredBound, NoiseIsKnownStoredFromTheStartAndCompressibleInputIsNot) {
    std::vector<uint8_t> noise(600000);
    uint32_t state = 99;
    for (uint8_t& b : noise) b = static_cast<uint8_t>(next_random(state) >> 24);
    const stored_bound_bits noise_bound = make_stored_bound(noise.data(), noise.size());
    ASSERT_NE(noise_bound.bits_from, nullptr);
    // The whole block, header and end code included, against the stored
    // form after the zlib header.
    const uint64_t stored_bits = 8 * (stored_stream_length(noise.size()) - 2);
    EXPECT_GT(noise_bound.bits_from[0] + 3 + 7, stored_bits);

    const std::vector<uint8_t> mixed = mixed_bytes(600000, 500, 4);
    const stored_bound_bits mixed_bound = make_stored_bound(mixed.data(), mixed.size());
    ASSERT_NE(mixed_bound.bits_from, nullptr);
    EXPECT_LT(mixed_bound.bits_from[0] + 3 + 7, 8 * (stored_stream_length(mixed.size()) - 2));
}

TEST(StoredBound, StreamsNearTheStoredLengthAreStbs) {
    // Inputs on either side of the stored form's length, the bound made from
    // the start, from the middle and from the last chunk: where the bound
    // cannot show the stored form the search goes on, and gives stb's stream.
    bool saw_stored = false, saw_compressed = false;
    for (int compressible = 40; compressible <= 100; compressible += 10) {
        for (size_t size : {size_t{300000}, size_t{1100000}}) {
            const std::vector<uint8_t> input =
                mixed_bytes(size, compressible, static_cast<uint32_t>(compressible + size));
            const std::string expected = deflate_with_stb(input.data(), input.size());
            ASSERT_FALSE(expected.empty());
            (is_stored(expected) ? saw_stored : saw_compressed) = true;
            for (size_t from : {size_t{0}, size / 2, size - 1}) {
                SCOPED_TRACE(testing::Message() << compressible << " of 1024 compressible, " << size
                                                << " bytes, bound from " << from);
                EXPECT_EQ(deflate_like_stb_with_bound(input.data(), input.size(), from), expected);
            }
        }
    }
    EXPECT_TRUE(saw_stored);
    EXPECT_TRUE(saw_compressed);
}

TEST(StoredBound, AStreamExactlyAsLongAsTheStoredFormStaysCompressed) {
    // Literals only, 30 of them 9 bits: the block (3-bit header, literals,
    // 7-bit end code) comes to exactly the stored form's bytes, which stb
    // keeps compressed (it stores only a longer one). The bound there is the
    // literals' bits, so the early answer sits on the edge: one bit more
    // anywhere in it would choose the stored form.
    for (const size_t size : {size_t{300}, size_t{2000}}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        uint64_t literal_bits = 0;
        std::vector<uint8_t> input;
        // The bound's tables hash the triples: a collision there makes a
        // match look possible and the bound smaller. Take the first input
        // without one.
        for (uint32_t seed = 1; seed < 500; ++seed) {
            input = distinct_triples(size, 30, seed);
            literal_bits = 0;
            for (uint8_t b : input) literal_bits += b < 144 ? 8 : 9;
            const stored_bound_bits bound = make_stored_bound(input.data(), input.size());
            ASSERT_NE(bound.bits_from, nullptr);
            if (bound.bits_from[0] == literal_bits) break;
            input.clear();
        }
        ASSERT_FALSE(input.empty());
        ASSERT_EQ((3 + literal_bits + 7) % 8, 0u);
        ASSERT_EQ((3 + literal_bits + 7) / 8, stored_deflate_length(size));

        const std::string expected = deflate_with_stb(input.data(), input.size());
        ASSERT_FALSE(is_stored(expected));
        EXPECT_EQ(expected.size(), stored_stream_length(size) + 4);
        EXPECT_EQ(deflate_like_stb_with_bound(input.data(), input.size(), 0), expected);
        EXPECT_EQ(deflate_like_stb(input.data(), input.size()), expected);
    }
}

// What the compressor's early answer rests on, checked on its own runs: at
// every step where it asks the question, the bits it still writes to the end
// of the block are at least the bound there and the end code. The runs go on
// past the stored form's length to measure the whole block, and their
// streams are stb's.
TEST(StoredBound, TheRestOfEveryRealRunCostsAtLeastTheBound) {
    struct input_case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<input_case> cases;
    for (const int channels : {3, 4}) {
        image_data composite = make_save_composite(1024, channels);
        ASSERT_TRUE(has_image(composite));
        cases.push_back(
            {"composite, " + std::to_string(channels) + " channels", filtered_rows(composite)});
    }
    image_data noise = make_noise(400, 3, 12);
    ASSERT_TRUE(has_image(noise));
    cases.push_back({"noise", filtered_rows(noise)});
    release_image(noise);
    for (int compressible : {40, 80, 150, 400, 900})
        cases.push_back({"structured, " + std::to_string(compressible) + " of 1024",
                         mixed_bytes(500000 + 7777u * static_cast<size_t>(compressible),
                                     compressible, static_cast<uint32_t>(compressible))});

    bool saw_stored = false, saw_compressed = false;
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* input = c.bytes.data();
        const uint64_t size = c.bytes.size();
        const stored_bound_bits bound = make_stored_bound(input, size);
        ASSERT_NE(bound.bits_from, nullptr);

        deflate_compressor compressor;
        ASSERT_TRUE(begin_deflate(compressor, input, size, deflate_limit::none));
        struct step {
            uint64_t position = 0;
            uint64_t bits = 0;
        };
        std::vector<step> steps;
        // Each call codes up to the first position at or past the step,
        // where the compressor asks.
        for (uint64_t at = 0; at + deflate_lookahead < size; at += stored_bound_step) {
            deflate_available(compressor, at + deflate_lookahead);
            ASSERT_GE(deflate_position(compressor), at);
            steps.push_back({deflate_position(compressor), deflate_bits_written(compressor)});
        }
        deflate_available(compressor, size);
        ASSERT_TRUE(deflate_finished(compressor));
        const uint64_t total = deflate_bits_written(compressor);
        ASSERT_GT(steps.size(), 3u);
        for (const step& s : steps) {
            ASSERT_LE(s.bits, total);
            EXPECT_GE(total - s.bits, least_bits_from(bound.bits_from, s.position) + 7)
                << "at " << s.position;
        }

        std::string stream;
        write_zlib_stream(compressor, update_adler32(1, input, size),
                          [&](const uint8_t* bytes, size_t length) {
                              stream.append(reinterpret_cast<const char*>(bytes), length);
                          });
        const std::string expected = deflate_with_stb(input, size);
        EXPECT_EQ(stream, expected);
        (is_stored(expected) ? saw_stored : saw_compressed) = true;
    }
    EXPECT_TRUE(saw_stored);
    EXPECT_TRUE(saw_compressed);
}
