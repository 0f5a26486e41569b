#include "core/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/resampler_avx2.h"
#include "core/resampler_weights.h"
#include "core/vector_extensions.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/stb_resampler_reference.h"
#include "tests/support/address_space_cap.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

struct vector_width_guard {
    ~vector_width_guard() { allow_avx2(true); }
};

// Every usable core, as the window and the compose tool use them.
const int cores = usable_core_count();

void expect_same_as_resizer(const image_data& source, int width, int height, int workers) {
    image_data reference = resample_with_stb(source, width, height);
    ASSERT_TRUE(has_image(reference));
    image_data ours = allocate_image(width, height, source.channels);
    ASSERT_TRUE(resample_onto(source, ours, workers));
    EXPECT_EQ(first_difference(ours, reference), "");
}

struct size_case {
    int source_width, source_height, width, height;
};

// Enlarging, reducing, keeping, each axis on its own, the extremes.
const size_case size_cases[] = {
    {1, 1, 1, 1},          {1, 1, 7, 5},         {7, 5, 1, 1},           {1, 9, 1, 9},
    {9, 1, 9, 1},          {1, 17, 13, 1},       {2, 2, 3, 3},           {3, 3, 2, 2},
    {5, 7, 5, 7},          {16, 16, 16, 16},     {31, 17, 62, 34},       {64, 64, 384, 384},
    {1000, 500, 384, 384}, {200, 200, 384, 384}, {97, 211, 203, 89},     {211, 97, 89, 203},
    {512, 256, 512, 512},  {512, 512, 512, 256}, {384, 384, 384, 384},   {385, 383, 384, 384},
    {4, 300, 300, 4},      {777, 3, 5, 1333},    {1023, 1025, 384, 384}, {100, 100, 300, 301},
    {101, 99, 33, 34},     {3, 1000, 2, 999},
};

TEST(Resampler, GivesTheResizersBytesForEverySizePairAndChannelCount) {
    for (const size_case& c : size_cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(testing::Message()
                         << c.source_width << "x" << c.source_height << " to " << c.width << "x"
                         << c.height << ", " << channels << " channels");
            for (image_pattern pattern :
                 {image_pattern::noise, image_pattern::gradient, image_pattern::sphere}) {
                SCOPED_TRACE(pattern_name(pattern));
                const image_data source = make_patterned_image(
                    pattern, c.source_width, c.source_height, channels, 7 + channels);
                expect_same_as_resizer(source, c.width, c.height, cores);
            }
        }
    }
}

TEST(Resampler, RandomSizePairsGiveTheResizersBytes) {
    uint32_t state = 12345;
    auto next = [&](int limit) {
        state = state * 1664525u + 1013904223u;
        return 1 + static_cast<int>((state >> 8) % static_cast<uint32_t>(limit));
    };
    for (int round = 0; round < 150; ++round) {
        const int sw = next(300), sh = next(300), w = next(400), h = next(400);
        const int channels = 3 + round % 2;
        SCOPED_TRACE(testing::Message() << sw << "x" << sh << " to " << w << "x" << h << ", "
                                        << channels << " channels");
        image_data source = make_random_image(sw, sh, channels, static_cast<uint32_t>(round));
        expect_same_as_resizer(source, w, h, cores);
    }
}

TEST(Resampler, AnyNumberOfThreadsAndEitherVectorWidthGiveTheSameBytes) {
    vector_width_guard restore;
    image_data source = make_random_image(1537, 1031, 3, 99);
    image_data alpha = make_random_image(601, 1999, 4, 98);
    for (bool avx2 : {true, false}) {
        allow_avx2(avx2);
        for (int workers : {1, 2, 3, 16}) {
            SCOPED_TRACE(testing::Message() << workers << " threads, AVX2 " << avx2_in_use());
            expect_same_as_resizer(source, 1537, 1031, workers);
            expect_same_as_resizer(source, PREVIEW_SIZE, PREVIEW_SIZE, workers);
            expect_same_as_resizer(alpha, 1202, 999, workers);
            expect_same_as_resizer(alpha, PREVIEW_SIZE, PREVIEW_SIZE, workers);
        }
    }
}

TEST(Resampler, APlanRunsAgainOnNewPixels) {
    // A plan keeps its working memory between runs; nothing of the previous
    // source may leak into the next result.
    resampling_plan plan;
    ASSERT_TRUE(plan_resampling(300, 200, 4, PREVIEW_SIZE, PREVIEW_SIZE, cores, plan));
    for (uint32_t seed : {1u, 2u, 3u}) {
        image_data source = make_random_image(300, 200, 4, seed);
        image_data ours = allocate_image(PREVIEW_SIZE, PREVIEW_SIZE, 4);
        ASSERT_TRUE(run_resampling(plan, source, ours));
        image_data reference = resample_with_stb(source, PREVIEW_SIZE, PREVIEW_SIZE);
        EXPECT_EQ(first_difference(ours, reference), "") << "seed " << seed;
    }
    image_data other_size = make_random_image(301, 200, 4, 4);
    image_data target = allocate_image(PREVIEW_SIZE, PREVIEW_SIZE, 4);
    EXPECT_FALSE(run_resampling(plan, other_size, target));
}

TEST(Resampler, LargeMapsGiveTheResizersBytes) {
    image_data background = make_patterned_image(image_pattern::sphere, 2048, 2048, 3, 1);
    expect_same_as_resizer(background, 2048, 2048, cores);
    expect_same_as_resizer(background, PREVIEW_SIZE, PREVIEW_SIZE, cores);
    image_data foreground = make_random_image(1024, 1024, 4, 5);
    expect_same_as_resizer(foreground, 2048, 2048, cores);
}

TEST(Resampler, WeightsOfAKeptSizeAreTheSofteningKernel) {
    // Away from the edges every output sums its neighbours at 1/18, 16/18, 1/18.
    const axis_weights axis = weights_for_axis(10, 10);
    ASSERT_EQ(axis.taps_per_output, 3);
    const int o = 5;
    EXPECT_EQ(axis.sources[o * 3 + 0], 4);
    EXPECT_EQ(axis.sources[o * 3 + 1], 5);
    EXPECT_EQ(axis.sources[o * 3 + 2], 6);
    EXPECT_NEAR(axis.weights[o * 3 + 0], 1.0 / 18, 1e-7);
    EXPECT_NEAR(axis.weights[o * 3 + 1], 16.0 / 18, 1e-7);
    EXPECT_NEAR(axis.weights[o * 3 + 2], 1.0 / 18, 1e-7);
    // The first output reads the edge pixel for the input before it.
    EXPECT_EQ(axis.sources[0], 0);
    EXPECT_EQ(axis.sources[1], 0);
}

TEST(Resampler, ConsecutiveStartsMarkOnlyOutputsThatMayReadConsecutiveSources) {
    // The wide horizontal loop reads tap t of a marked output at start + t:
    // that must be the tap's own source, or a real input when the tap weighs
    // nothing. Most outputs away from the edges qualify, or the loop is never used.
    struct axis_case {
        int32_t input;
        int32_t output;
    };
    const axis_case cases[] = {{4096, 384}, {384, 384}, {1000, 2000}, {2000, 1000},
                               {7, 3},      {3, 7},     {1, 5},       {5, 1}};
    for (const axis_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " -> " << c.output);
        const axis_weights axis = weights_for_axis(c.input, c.output);
        const std::vector<int32_t> starts = consecutive_starts(axis);
        ASSERT_EQ(starts.size(), static_cast<size_t>(c.output));
        int marked = 0;
        for (int o = 0; o < c.output; ++o) {
            const int32_t start = starts[static_cast<size_t>(o)];
            if (start < 0) continue;
            ++marked;
            for (int t = 0; t < axis.taps_per_output; ++t) {
                const size_t i = static_cast<size_t>(o) * axis.taps_per_output + t;
                const bool own_source = axis.sources[i] == start + t;
                const bool weightless_input =
                    axis.weights[i] == 0.0f && start + t < c.input && start + t >= 0;
                ASSERT_TRUE(own_source || weightless_input) << "output " << o << ", tap " << t;
            }
        }
        if (c.input >= 100 && c.output >= 100) {
            EXPECT_GE(marked, c.output - 8);
        }
    }
}

// Odd shapes: a long axis reduced to a few samples while the other is
// enlarged, so that one output row sums hundreds or thousands of input rows,
// each enlarged to the output's width. The widest of them are resampled in
// strips of output columns (whole rows of that many would take gigabytes),
// some of them narrower than 32 pixels, with a narrower last one.
const size_case odd_shape_cases[] = {
    {1, 5000, 600, 1}, {600, 1, 1, 5000}, {1, 24000, 150, 1}, {3, 9000, 400, 2},
    {400, 2, 3, 9000}, {2, 7001, 333, 3}, {5, 20000, 70, 5},  {1, 3000, 3000, 1},
    {1, 1, 16000, 1},  {16000, 1, 1, 1},  {1, 16000, 1, 1},   {7, 4000, 1000, 7},
};

TEST(Resampler, OddShapesGiveTheResizersBytes) {
    for (const size_case& c : odd_shape_cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(testing::Message()
                         << c.source_width << "x" << c.source_height << " to " << c.width << "x"
                         << c.height << ", " << channels << " channels");
            const image_data source = make_random_image(c.source_width, c.source_height, channels,
                                                        static_cast<uint32_t>(c.width + channels));
            expect_same_as_resizer(source, c.width, c.height, cores);
        }
    }
}

TEST(Resampler, RandomOddShapesGiveTheResizersBytes) {
    // One axis reduced from 1000 to 12000 samples to 1 to 4, the other
    // enlarged from 1 to 4 samples to 50 to 700, either way round.
    uint32_t state = 777;
    auto between = [&](int low, int high) {
        state = state * 1664525u + 1013904223u;
        return low + static_cast<int>((state >> 8) % static_cast<uint32_t>(high - low + 1));
    };
    for (int round = 0; round < 16; ++round) {
        int long_side = between(1000, 12000), reduced = between(1, 4);
        int short_side = between(1, 4), enlarged = between(50, 700);
        size_case c{short_side, long_side, enlarged, reduced};
        if (round % 2 == 1) c = size_case{long_side, short_side, reduced, enlarged};
        const int channels = between(1, 4);
        SCOPED_TRACE(testing::Message()
                     << c.source_width << "x" << c.source_height << " to " << c.width << "x"
                     << c.height << ", " << channels << " channels");
        const image_data source = make_random_image(c.source_width, c.source_height, channels,
                                                    static_cast<uint32_t>(round));
        expect_same_as_resizer(source, c.width, c.height, cores);
    }
}

TEST(Resampler, StripsGiveTheSameBytesOnAnyNumberOfThreadsAndEitherVectorWidth) {
    // Several output rows of several strips: bands begin and end inside strips.
    vector_width_guard restore;
    const image_data column = make_random_image(3, 9000, 3, 41);
    const image_data alpha = make_random_image(2, 7001, 4, 42);
    for (bool avx2 : {true, false}) {
        allow_avx2(avx2);
        for (int workers : {1, 2, 3, 16}) {
            SCOPED_TRACE(testing::Message() << workers << " threads, AVX2 " << avx2_in_use());
            expect_same_as_resizer(column, 1100, 7, workers);
            expect_same_as_resizer(alpha, 333, 3, workers);
        }
    }
}

TEST(Resampler, APlanInStripsRunsAgainOnNewPixels) {
    // Each strip starts with an empty ring: nothing of the previous strip or
    // the previous run may be read again.
    resampling_plan plan;
    ASSERT_TRUE(plan_resampling(2, 6000, 3, 900, 2, cores, plan));
    for (uint32_t seed : {1u, 2u}) {
        const image_data source = make_random_image(2, 6000, 3, seed);
        image_data ours = allocate_image(900, 2, 3);
        ASSERT_TRUE(run_resampling(plan, source, ours));
        const image_data reference = resample_with_stb(source, 900, 2);
        EXPECT_EQ(first_difference(ours, reference), "") << "seed " << seed;
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
// A column of 16000 pixels fitted to a row of 16000: the one output row sums
// every input row, each enlarged to 16000 pixels (3 GB, kept whole). It is
// resampled within a few hundred megabytes.
TEST(Resampler, AColumnBecomesARowWithinAFewHundredMegabytes) {
    const image_data column = make_random_image(1, 16000, 3, 16);
    image_data row;
    if (!run_with_address_space_capped(256u << 20,
                                       [&] { row = make_resampled(column, 16000, 1, cores); }))
        GTEST_SKIP() << "cannot cap the address space";
    const image_data ours = std::move(row);
    ASSERT_TRUE(has_image(ours));
    const image_data reference = resample_with_stb(column, 16000, 1);
    EXPECT_EQ(first_difference(ours, reference), "");
}
#endif

TEST(Resampler, MismatchedOrEmptyRecordsAreRefused) {
    image_data source = make_random_image(8, 8, 3, 1);
    image_data four = allocate_image(4, 4, 4);
    image_data empty;
    EXPECT_FALSE(resample_onto(source, four, cores));
    EXPECT_FALSE(resample_onto(empty, four, cores));
    EXPECT_FALSE(resample_onto(source, empty, cores));
}

}  // namespace

namespace {

TEST(Resampler, WideDecodingGivesTheResizersQuotientForEveryByteInEveryColumn) {
    if (!processor_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // Eight rows of 256 + 5 samples: every byte value reaches every position
    // of an 8 x 8 block and the tail after the last whole block.
    constexpr size_t samples = 261;
    std::vector<std::vector<uint8_t>> rows(8, std::vector<uint8_t>(samples));
    for (int r = 0; r < 8; ++r)
        for (size_t s = 0; s < samples; ++s)
            rows[r][s] = static_cast<uint8_t>((s * 9 + static_cast<size_t>(r) * 33) % 256);
    for (int shift = 0; shift < 8; ++shift) {
        const uint8_t* pointers[8];
        for (int r = 0; r < 8; ++r) pointers[r] = rows[(r + shift) % 8].data();
        std::vector<float> transposed(samples * 8);
        decode_eight_rows_avx2(pointers, 8, samples, transposed.data());
        for (size_t s = 0; s < samples; ++s) {
            for (int r = 0; r < 8; ++r) {
                const float expected = static_cast<float>(pointers[r][s]) / 255.0f;
                ASSERT_EQ(std::memcmp(&transposed[s * 8 + r], &expected, sizeof(float)), 0)
                    << "byte " << int(pointers[r][s]) << " at sample " << s << ", row " << r;
            }
        }
    }
}

}  // namespace
