/*
 * Checks the 16-bit resampler sample for sample against a resize of the same image made through
 * stb. Most tests build a pattern image, resize it both ways and compare the two with
 * first_difference16, where an empty string means no difference. The others run the decode and the
 * encode on their own, or pass input that has to be refused. Tests that switch the vector width
 * through allow_avx2 hold a settings_guard, because that setting outlives the test that changes
 * it.
 */
#include "core/resampler16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/vector_extensions.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/stb_resampler16_reference.h"
#include "tests/sixteen_bit/images16.h"

using namespace quillfen;

namespace {

// Restores the setting from a destructor so that it also happens when a failed ASSERT leaves the
// test early; later tests would otherwise run without AVX2.
struct settings_guard {
    ~settings_guard() { allow_avx2(true); }
};

const int cores = usable_core_count();

// The ASSERT returns from this helper only, so a caller's loop goes on to its next case after a
// failure.
void expect_same_as_resizer(const image16_data& source, int width, int height,
                            int workers = cores) {
    const image16_data reference = resample16_with_stb(source.view(), width, height);
    ASSERT_FALSE(reference.samples.empty());
    const image16_data ours = make_resampled16(source.view(), width, height, workers);
    EXPECT_EQ(first_difference16(ours, reference), "");
}

struct size_case {
    int source_width, source_height, width, height;
};

// Enlarging, reducing, keeping, each axis on its own, odd sizes, the extremes.
const size_case size_cases[] = {
    {1, 1, 1, 1},       {1, 1, 7, 5},         {7, 5, 1, 1},       {1, 9, 1, 9},
    {9, 1, 9, 1},       {1, 17, 13, 1},       {2, 2, 3, 3},       {3, 3, 2, 2},
    {5, 7, 5, 7},       {31, 17, 62, 34},     {64, 64, 384, 384}, {97, 211, 203, 89},
    {211, 97, 89, 203}, {385, 383, 384, 384}, {4, 300, 300, 4},   {777, 3, 5, 1333},
    {101, 99, 33, 34},  {3, 1000, 2, 999},
};

TEST(Resampler16, GivesTheResizersSamplesForEverySizePairAndChannelCount) {
    for (const size_case& c : size_cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            for (pattern16 pattern : {pattern16::noise, pattern16::smooth, pattern16::ramp}) {
                SCOPED_TRACE(testing::Message()
                             << c.source_width << "x" << c.source_height << " to " << c.width << "x"
                             << c.height << ", " << channels << " channels, "
                             << pattern16_name(pattern));
                expect_same_as_resizer(
                    make_image16(c.source_width, c.source_height, channels, pattern), c.width,
                    c.height);
            }
        }
    }
}

// With 7 workers none of the output heights 384, 129 and 97 divides evenly, so the rows cannot be
// shared out equally.
TEST(Resampler16, OneThreadOrManyAndEitherVectorWidthGiveTheResizersSamples) {
    settings_guard restore;
    const image16_data noise = make_image16(301, 257, 3, pattern16::noise, 5);
    const image16_data smooth = make_image16(255, 301, 4, pattern16::smooth);
    for (int workers : {1, 2, 7, 16}) {
        for (bool avx2 : {false, true}) {
            allow_avx2(avx2);
            SCOPED_TRACE(testing::Message() << workers << " workers, avx2 " << avx2);
            expect_same_as_resizer(noise, 384, 384, workers);
            expect_same_as_resizer(noise, 150, 129, workers);
            expect_same_as_resizer(smooth, 513, 97, workers);
        }
    }
}

// A tall source made a few rows high needs a window of most of its rows for
// every output row: the columns then go in strips.
TEST(Resampler16, StripsOfColumnsGiveTheResizersSamples) {
    // From 2000 rows to 3, each output row stands for about 667 source rows, even before the
    // filter reaches beyond them.
    settings_guard restore;
    const image16_data source = make_image16(700, 2000, 3, pattern16::noise, 9);
    for (int workers : {1, 4}) {
        for (bool avx2 : {true, false}) {
            allow_avx2(avx2);
            SCOPED_TRACE(testing::Message() << workers << " workers, avx2 " << avx2);
            expect_same_as_resizer(source, 650, 3, workers);
        }
    }
}

// The decode and the encode at every sample value and around every rounding
// point, against the resizer's expressions written out.
TEST(Resampler16, DecodesAndEncodesAsTheResizer) {
    std::vector<uint16_t> all(65536);
    // The counter is wider than the samples: a uint16_t would wrap to 0 after 65535 and the loop
    // would not end.
    for (size_t v = 0; v < all.size(); ++v) all[v] = static_cast<uint16_t>(v);
    std::vector<float> decoded(all.size());
    decode_row16(all.data(), all.size(), decoded.data());
    // The comparison is exact on purpose. Multiplying by a rounded 1/65535 instead of dividing
    // could differ in the last bit and fail here.
    for (size_t v = 0; v < all.size(); ++v)
        ASSERT_EQ(decoded[v], static_cast<float>(v) / 65535.0f) << v;

    // One tap of weight 1: the encode alone, over values at and between the
    // rounding points, and outside [0, 1].
    std::vector<float> values;
    // Each v gives the point halfway between v and v + 1, its two neighbouring floats, and v
    // itself. For v = 7 the halfway point scales back to about 7.5, where the result turns from 7
    // to 8. The 9363 steps give 37452 values.
    for (int v = 0; v < 65536; v += 7) {
        const float at = (static_cast<float>(v) + 0.5f) / 65535.0f;
        values.push_back(at);
        values.push_back(std::nextafter(at, 0.0f));
        values.push_back(std::nextafter(at, 2.0f));
        values.push_back(static_cast<float>(v) / 65535.0f);
    }
    // Negative zero is not below 0, so it passes the clamp unchanged and still encodes to 0.
    // 1.0000001f is the next float above 1. These five make 37457 values, an odd count, so a loop
    // that takes an even number at a time has a remainder to handle.
    for (float outside : {-1.0f, -0.0f, 1.0f, 1.0000001f, 3.0f}) values.push_back(outside);
    std::vector<uint16_t> encoded(values.size());
    const float* rows[1] = {values.data()};
    const float weight[1] = {1.0f};
    for (bool wide : {false, true}) {
        // The width is handed straight to the pass here, not chosen through allow_avx2, so the
        // test itself must skip the wide one on a processor without AVX2.
        if (wide && !processor_has_avx2()) continue;
        vertical_pass16(rows, weight, 1, values.size(), encoded.data(), wide);
        for (size_t i = 0; i < values.size(); ++i) {
            const float clamped = values[i] < 0 ? 0.0f : (values[i] > 1 ? 1.0f : values[i]);
            // 0.5 is a double, so the float product is widened before the sum, and the addition
            // cannot round a product just under a half up to the next integer. For example 0.25
            // gives 16383.75, then 16384.25, which truncates to 16384.
            const auto expected = static_cast<uint16_t>(static_cast<int>(clamped * 65535.0f + 0.5));
            ASSERT_EQ(encoded[i], expected) << values[i] << " wide " << wide;
        }
    }
}

// Edges that wrap around against the resizer's own wrap mode: sizes below the
// filters' reach, odd scales, a tall source reduced to a few rows (the ring's
// widest windows, in strips), every channel count, both vector widths, one
// thread or many.
TEST(Resampler16, WrappedEdgesGiveTheResizersWrapMode) {
    settings_guard restore;
    const size_case wrap_cases[] = {
        {64, 48, 64, 48},   {37, 23, 37, 23},    {16, 16, 61, 40}, {61, 40, 16, 16},
        {1, 1, 7, 5},       {2, 3, 9, 4},        {3, 2, 1, 1},     {7, 5, 2, 3},
        {33, 700, 17, 3},   {300, 2, 31, 7},     {2, 300, 7, 31},  {100, 100, 255, 1},
        {129, 65, 128, 64}, {700, 2000, 650, 3},
    };
    // The seed moves on with each image, so noise sources do not share one, while the fixed start
    // keeps a failing case repeatable.
    uint32_t seed = 11;
    for (const size_case& c : wrap_cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            const pattern16 pattern = channels % 2 == 0 ? pattern16::smooth : pattern16::noise;
            const image16_data source =
                make_image16(c.source_width, c.source_height, channels, pattern, seed++);
            // Made once per image, outside the loops below, since it depends on neither the
            // workers nor the vector width.
            const image16_data reference =
                resample16_with_stb(source.view(), c.width, c.height, true);
            ASSERT_FALSE(reference.samples.empty());
            for (int workers : {1, 8}) {
                for (bool avx2 : {false, true}) {
                    allow_avx2(avx2);
                    SCOPED_TRACE(testing::Message()
                                 << c.source_width << "x" << c.source_height << " to " << c.width
                                 << "x" << c.height << ", " << channels << " channels, " << workers
                                 << " workers, avx2 " << avx2);
                    const image16_data ours = make_resampled16(source.view(), c.width, c.height,
                                                               workers, resampling_edges::wrap);
                    // This ASSERT stands in the test body, so the first mismatch ends the whole
                    // test, unlike the helper used above.
                    ASSERT_EQ(first_difference16(ours, reference), "");
                }
            }
        }
    }
    // Wrapping differs from clamping where the filter reaches past an edge:
    // the test above would not tell them apart otherwise.
    const image16_data ramp = make_image16(9, 7, 3, pattern16::ramp);
    EXPECT_NE(first_difference16(make_resampled16(ramp.view(), 9, 7, 1, resampling_edges::wrap),
                                 make_resampled16(ramp.view(), 9, 7, 1)),
              "");
}

TEST(Resampler16, RefusesWhatItCannotResample) {
    const image16_data source = make_image16(4, 4, 3, pattern16::ramp);
    EXPECT_TRUE(make_resampled16(source.view(), 0, 4, cores).samples.empty());
    EXPECT_TRUE(make_resampled16(source.view(), 4, -1, cores).samples.empty());
    EXPECT_TRUE(make_resampled16(image16_view{}, 4, 4, cores).samples.empty());
    // Room for the full 4 by 4 result of 3 channels, so that the null source samples are the only
    // fault in the last call.
    uint16_t target[16 * 3] = {};
    EXPECT_FALSE(resample16_onto(source.view(), 4, 4, nullptr, cores));
    EXPECT_FALSE(resample16_onto(image16_view{4, 4, 3, nullptr}, 4, 4, target, cores));
}

}  // namespace
