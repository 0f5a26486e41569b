// Resampling with edges that wrap around against the stb resizer's own wrap
// mode, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "core/resampler.h"
#include "core/resampler_weights.h"
#include "core/vector_extensions.h"
#include "tests/reference/stb_resampler_reference.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

struct path_guard {
    ~path_guard() { allow_avx2(true); }
};

struct size_case {
    int source_width;
    int source_height;
    int width;
    int height;
};

// Enlarging, reducing and keeping each axis, sizes below the filters' reach
// (1, 2 and 3 samples), odd scales, and a tall source reduced to a few rows
// (the ring's widest windows, in strips).
const size_case size_cases[] = {
    {64, 48, 64, 48}, {37, 23, 37, 23}, {16, 16, 61, 40}, {61, 40, 16, 16}, {40, 61, 97, 13},
    {1, 1, 7, 5},     {2, 3, 9, 4},     {3, 2, 1, 1},     {7, 5, 2, 3},     {129, 65, 128, 64},
    {33, 700, 17, 3}, {5, 9, 5, 9},     {300, 2, 31, 7},  {2, 300, 7, 31},  {100, 100, 255, 1},
};

TEST(WrappedResampling, MatchesTheResizersWrapMode) {
    path_guard guard;
    uint32_t seed = 3;
    for (const size_case& c : size_cases) {
        for (const int channels : {1, 2, 3, 4}) {
            const image_data source =
                make_random_image(c.source_width, c.source_height, channels, seed++);
            const image_data expected = resample_with_stb(source, c.width, c.height, true);
            ASSERT_TRUE(has_image(expected));
            for (const int workers : {1, 8}) {
                for (const bool avx2 : {false, true}) {
                    SCOPED_TRACE(std::to_string(c.source_width) + "x" +
                                 std::to_string(c.source_height) + " to " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                                 std::to_string(channels) + " channels, " +
                                 std::to_string(workers) + " workers" + (avx2 ? ", AVX2" : ""));
                    allow_avx2(avx2);
                    const image_data got =
                        make_resampled(source, c.width, c.height, workers, resampling_edges::wrap);
                    ASSERT_EQ(first_difference(got, expected), "");
                }
            }
        }
    }
}

// Smooth content, where the sums' order shows, and a map large enough for
// bands on many threads.
TEST(WrappedResampling, SmoothMapsMatchTheResizer) {
    path_guard guard;
    for (const image_pattern pattern : {image_pattern::gradient, image_pattern::sphere}) {
        const image_data source = make_patterned_image(pattern, 512, 384, 3, 9);
        for (const size_case c : {size_case{512, 384, 512, 384}, size_case{512, 384, 700, 301},
                                  size_case{512, 384, 200, 500}}) {
            const image_data expected = resample_with_stb(source, c.width, c.height, true);
            for (const bool avx2 : {false, true}) {
                allow_avx2(avx2);
                const image_data got =
                    make_resampled(source, c.width, c.height, 8, resampling_edges::wrap);
                ASSERT_EQ(first_difference(got, expected), "")
                    << pattern_name(pattern) << " to " << c.width << "x" << c.height;
            }
        }
    }
}

// The wrap shows: a source whose left and right edges differ resamples to
// other bytes near the edges than with clamped edges, and the same inside.
TEST(WrappedResampling, DiffersFromClampingOnlyNearTheEdges) {
    const image_data source = make_patterned_image(image_pattern::gradient, 64, 64, 3, 1);
    const image_data clamped = make_resampled(source, 64, 64, 1);
    const image_data wrapped = make_resampled(source, 64, 64, 1, resampling_edges::wrap);
    EXPECT_NE(first_difference(wrapped, clamped), "");
    for (int y = 2; y < 62; ++y)
        for (int x = 2; x < 62; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sample_at(wrapped, x, y, c), sample_at(clamped, x, y, c));
}

TEST(WrappedResampling, EdgeIndicesRunOnAroundTheAxis) {
    struct index_case {
        int index, size, wrapped, clamped;
    };
    for (const index_case c : {index_case{-1, 5, 4, 0},
                               {-5, 5, 0, 0},
                               {-6, 5, 4, 0},
                               {5, 5, 0, 4},
                               {12, 5, 2, 4},
                               {3, 5, 3, 3},
                               {-2, 1, 0, 0}}) {
        EXPECT_EQ(edge_index(resampling_edges::wrap, c.index, c.size), c.wrapped) << c.index;
        EXPECT_EQ(edge_index(resampling_edges::clamp, c.index, c.size), c.clamped) << c.index;
    }
}

}  // namespace
