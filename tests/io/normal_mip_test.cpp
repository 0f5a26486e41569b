// The mip chain's levels against the plain one-pixel reference, and its sizes.
#include "core/normal_mip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/vector_extensions.h"
#include "tests/reference/straightforward_mip.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// A side halves rounding down but never drops below 1, so 5 gives 2, 1001 gives 500, and 1 stays
// 1.
TEST(NormalMip, SidesHalveDownToOne) {
    struct side_case {
        int32_t side;
        int32_t below;
    };
    for (const side_case& c : {side_case{1, 1}, side_case{2, 1}, side_case{3, 1}, side_case{5, 2},
                               side_case{4096, 2048}, side_case{1001, 500}})
        EXPECT_EQ(mip_side(c.side), c.below) << c.side;
    // The count includes the full-size level and runs until both sides are 1: 3 x 5, 1 x 2, 1 x 1
    // makes three. The longer side decides it, so 4096 x 1 has 13, and an empty image has none.
    struct count_case {
        int32_t width;
        int32_t height;
        int32_t levels;
    };
    for (const count_case& c :
         {count_case{1, 1, 1}, count_case{3, 5, 3}, count_case{4, 4, 3}, count_case{1000, 600, 10},
          count_case{4096, 1, 13}, count_case{0, 4, 0}})
        EXPECT_EQ(mip_level_count(c.width, c.height), c.levels) << c.width << " x " << c.height;
}

TEST(NormalMip, EveryLevelIsTheStraightforwardOne) {
    // A failed ASSERT returns from the test at once, so a destructor puts the setting back;
    // otherwise later tests in the process could run with AVX2 still disallowed.
    struct settings_restorer {
        ~settings_restorer() { allow_avx2(true); }
    } restore;
    const int sizes[][2] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}, {5, 3}, {17, 4}, {64, 64}, {301, 97}};
    uint32_t seed = 3;
    for (const auto& size : sizes) {
        for (int channels : {3, 4}) {
            for (image_pattern pattern :
                 {image_pattern::noise, image_pattern::gradient, image_pattern::sphere}) {
                const image_data map =
                    make_patterned_image(pattern, size[0], size[1], channels, ++seed);
                for (const auto& [threads, avx2] :
                     {std::pair{1, true}, std::pair{5, true}, std::pair{1, false}}) {
                    allow_avx2(avx2);
                    SCOPED_TRACE(std::string(pattern_name(pattern)) + " " +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]) + "x" +
                                 std::to_string(channels) + ", threads " + std::to_string(threads) +
                                 ", AVX2 allowed " + std::to_string(avx2));
                    // Down the whole chain, each level from the one above.
                    image_data ours = copy_image(map);
                    image_data reference = copy_image(map);
                    // Both sides must reach 1, so 1 x 7 goes on through 1 x 3 to 1 x 1. Each chain
                    // feeds on its own previous level, and the ASSERT stops at the first level
                    // that differs.
                    while (ours.width > 1 || ours.height > 1) {
                        ours = next_mip_level(ours, threads);
                        reference = straightforward_next_mip_level(reference);
                        ASSERT_EQ(first_difference(ours, reference), "");
                    }
                }
            }
        }
    }
}

TEST(NormalMip, AveragedNormalsAreUnitLength) {
    // Two opposite tilts average to straight up, renormalised to full length.
    image_data map = allocate_image(2, 1, 3);
    // The x bytes 218 and 37 lie about evenly around the middle and cancel, while z is 218 in
    // both, so a plain average would leave z at 218.
    const uint8_t pixels[6] = {218, 128, 218, 37, 128, 218};  // about (+-0.71, 0, 0.71)
    std::copy(pixels, pixels + 6, map.pixels);
    const image_data below = next_mip_level(map, 1);
    ASSERT_EQ(below.width, 1);
    ASSERT_EQ(below.height, 1);
    // The x bytes sum to 255, an odd number, so their mean falls between 127 and 128 and either is
    // accepted.
    EXPECT_NEAR(below.pixels[0], 127, 1);
    EXPECT_NEAR(below.pixels[1], 127, 1);
    EXPECT_EQ(below.pixels[2], 254);  // z = 1, not the shortened mean's 0.71
}

}  // namespace
