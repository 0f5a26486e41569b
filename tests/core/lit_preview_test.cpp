// The lit shading of normal maps and the light a pointer sets.
#include "core/lit_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// The shading written out from its definition in double precision.
double straightforward_grey(uint8_t red, uint8_t green, uint8_t blue, bool green_down,
                            light_direction light) {
    // Maps a byte to about -1..1 and rounds the result to single precision before widening it
    // again. No byte decodes to zero: 127 gives about -0.0039 and 128 about +0.0039, so the length
    // below is never zero and the division by it is always defined.
    const auto decode = [](uint8_t byte) {
        return static_cast<double>(
            static_cast<float>((static_cast<double>(byte) * (1.0f / 255.0f) - 0.5) * 2));
    };
    const double x = decode(red);
    // The light's y points up, so a map whose green points down has its y negated before the two
    // are compared.
    const double y = green_down ? -decode(green) : decode(green);
    const double z = decode(blue);
    const double length = std::sqrt(x * x + y * y + z * z);
    // Only the normal is brought to unit length here; the light must already have it. A normal
    // turned away from the light gives a negative product, which is cut to 0.
    const double facing = std::max(0.0, (x * light.x + y * light.y + z * light.z) / length);
    // The ambient part alone gives 255 * 0.15 = 38.25, the darkest grey there is, and a normal
    // straight at the light gives 255.
    return 255.0 * (0.15 + 0.85 * facing);
}

TEST(LitGrey, KnownNormalsUnderKnownLights) {
    const light_direction overhead{0, 0, 1};
    const light_direction from_right{1, 0, 0};
    const light_direction from_above{0, 1, 0};
    // The two low greys differ because 128 is not quite zero. With the light from the right,
    // 128,128,255 has x of about 0.0039 and gives 38.25 + 216.75 * 0.0039 = 39.1, so 39; red 0
    // faces away and stays at 38.25, so 38.
    const struct {
        uint8_t r, g, b;
        bool green_down;
        light_direction light;
        int grey;
    } cases[] = {
        {128, 128, 255, false, overhead, 255},    // flat, lit from straight above
        {128, 128, 255, false, from_right, 39},   // flat (128 leans a hair right), grazing light
        {255, 128, 128, false, from_right, 255},  // facing the light
        {0, 128, 128, false, from_right, 38},     // facing away: ambient, never darker
        {128, 255, 128, false, from_above, 255},  // green up, light from the top
        {128, 255, 128, true, from_above, 38},    // the same bytes with green pointing down
        {128, 0, 128, true, from_above, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lit_grey(c.r, c.g, c.b, c.green_down, c.light), c.grey)
            << int(c.r) << " " << int(c.g) << " " << int(c.b) << " down " << c.green_down;
    }
}

TEST(LitGrey, AgreesWithTheStraightforwardShadingOverEveryLightAndManyNormals) {
    image_data normals = make_random_image(64, 64, 3, 21);
    int worst = 0;
    for (float dx : {-1.5f, -0.7f, 0.0f, 0.3f, 0.9f}) {
        for (float dy : {-0.8f, 0.0f, 0.4f, 2.0f}) {
            // Offsets such as -1.5 and 2.0 lie beyond the preview's edge, so lights held at the
            // horizon are among the twenty tried.
            const light_direction light = light_from_pointer(dx, dy);
            for (bool green_down : {false, true}) {
                for (int i = 0; i < 64 * 64; ++i) {
                    const uint8_t* p = normals.pixels + i * 3;
                    // All three samples decode to the same 0.0039, which the reference would scale
                    // up to a full-length slanted normal. This colour is left out, so the test
                    // says nothing about its grey.
                    if (p[0] == 128 && p[1] == 128 && p[2] == 128) continue;
                    const double expected =
                        straightforward_grey(p[0], p[1], p[2], green_down, light);
                    const int got = lit_grey(p[0], p[1], p[2], green_down, light);
                    // Rounding the error up makes any fraction count as a whole step: 100 against
                    // 100.4 counts as 1, and an error of 1.01 would count as 2 and fail the limit
                    // below.
                    worst = std::max(worst, static_cast<int>(std::ceil(std::abs(got - expected))));
                }
            }
        }
    }
    // Rounding to the nearest byte: within half a step of the exact value,
    // plus single precision's error.
    EXPECT_LE(worst, 1);
}

TEST(LightFromPointer, FollowsThePointerAroundTheCentreAndFallsWithDistance) {
    // Pointer offsets grow downwards while the light's y grows upwards, hence the changed sign.
    // The half way case fixes how the light sinks: its elevation falls evenly with distance, so
    // 0.5 gives 45 degrees and z = 0.7071. A light kept on a hemisphere above the pointer would
    // have z = sqrt(1 - 0.25) = 0.866 and fail.
    const struct {
        float dx, dy;
        float x, y, z;
    } cases[] = {
        {0, 0, 0, 0, 1},    // at the centre: overhead
        {1, 0, 1, 0, 0},    // at the right edge: from the right, on the horizon
        {0, -1, 0, 1, 0},   // at the top edge: from above
        {-3, 0, -1, 0, 0},  // beyond the edge: still on the horizon
        {0, 0.5f, 0, -0.70710678f, 0.70710678f},  // half way down: 45 degrees up
    };
    for (const auto& c : cases) {
        const light_direction light = light_from_pointer(c.dx, c.dy);
        EXPECT_NEAR(light.x, c.x, 1e-6) << c.dx << ", " << c.dy;
        EXPECT_NEAR(light.y, c.y, 1e-6) << c.dx << ", " << c.dy;
        EXPECT_NEAR(light.z, c.z, 1e-6) << c.dx << ", " << c.dy;
    }
    // The shading does not normalise its light, so the default must have unit length itself. It is
    // also expected to come from the upper left.
    const light_direction fallback = default_light();
    EXPECT_NEAR(fallback.x * fallback.x + fallback.y * fallback.y + fallback.z * fallback.z, 1.0,
                1e-6);
    EXPECT_LT(fallback.x, 0);
    EXPECT_GT(fallback.y, 0);
}

TEST(ShadeFourPixels, GivesShadePixelsBytesForEveryColour) {
    // Every colour once a light and convention, four lanes a call whose blues
    // lie 64 apart; the lights include one at the horizon and one overhead.
    const light_direction lights[] = {default_light(), light_from_pointer(0.7f, -0.2f),
                                      light_from_pointer(-1.5f, 1.5f), light_from_pointer(0, 0)};
    for (const light_direction& light : lights) {
        for (bool green_down : {false, true}) {
            // Made once for each light and convention, then used by both the four-lane and the
            // single-pixel shading, so a difference can only come from the shading step.
            const lit_shading shading = make_lit_shading(green_down, light);
            // Differences are counted and checked once at the end, as each round covers 256 * 256
            // * 256 = 16,777,216 colours.
            long differences = 0;
            for (int red = 0; red < 256; ++red) {
                for (int green = 0; green < 256; ++green) {
                    for (int blue = 0; blue < 64; ++blue) {
                        uint8_t samples[4][3];
                        const uint8_t* lanes[4];
                        for (int k = 0; k < 4; ++k) {
                            samples[k][0] = static_cast<uint8_t>(red);
                            samples[k][1] = static_cast<uint8_t>(green);
                            // With blue from 0 to 63 the lanes cover 0-63, 64-127, 128-191 and
                            // 192-255, so each blue is met exactly once, always in the same lane.
                            samples[k][2] = static_cast<uint8_t>(blue + 64 * k);
                            lanes[k] = samples[k];
                        }
                        uint8_t greys[4];
                        shade_four_pixels(shading, lanes, greys);
                        for (int k = 0; k < 4; ++k)
                            differences += greys[k] != shade_pixel(shading, samples[k][0],
                                                                   samples[k][1], samples[k][2]);
                    }
                }
            }
            EXPECT_EQ(differences, 0) << "light " << light.x << ", " << light.y << ", " << light.z
                                      << (green_down ? ", green down" : "");
        }
    }
}

TEST(ShadeLit, WritesEachPixelsGreyInEitherSampleOrderAndRefusesMisfits) {
    const light_direction light = light_from_pointer(0.4f, -0.2f);
    for (int channels : {3, 4}) {
        for (sample_order order : {sample_order::rgb, sample_order::bgr}) {
            for (bool green_down : {false, true}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, order "
                                                << (order == sample_order::rgb ? "rgb" : "bgr")
                                                << (green_down ? ", green down" : ""));
                // Tall enough to be split over several bands.
                image_data source = make_random_image(37, 301, channels, 40 + channels);
                image_data grey = allocate_image(37, 301, 4);
                ASSERT_TRUE(shade_lit(source, order, green_down, light, 4, grey));
                int mismatches = 0;
                for (int i = 0; i < 37 * 301; ++i) {
                    const uint8_t* p = source.pixels + i * channels;
                    // Only red and blue change places between the two orders; green is the middle
                    // sample in both. The expected grey comes from lit_grey with the samples put
                    // back in red, green, blue order.
                    const uint8_t r = order == sample_order::rgb ? p[0] : p[2];
                    const uint8_t b = order == sample_order::rgb ? p[2] : p[0];
                    const uint8_t expected = lit_grey(r, p[1], b, green_down, light);
                    // The grey goes to all three colour samples and alpha must be 255, even where
                    // a four-channel source has a random alpha of its own.
                    const uint8_t* q = grey.pixels + i * 4;
                    mismatches +=
                        q[0] != expected || q[1] != expected || q[2] != expected || q[3] != 255;
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
    // Each misfit breaks one condition: a destination one row short, a destination without a
    // fourth channel, and a source with only two channels.
    image_data source = make_random_image(8, 8, 3, 1);
    image_data wrong_size = allocate_image(8, 7, 4);
    image_data wrong_channels = allocate_image(8, 8, 3);
    image_data two_channels = make_random_image(8, 8, 2, 2);
    image_data grey = make_filled_image(8, 8, 4, {9, 9, 9, 9});
    EXPECT_FALSE(shade_lit(source, sample_order::rgb, false, light, 4, wrong_size));
    EXPECT_FALSE(shade_lit(source, sample_order::rgb, false, light, 4, wrong_channels));
    EXPECT_FALSE(shade_lit(two_channels, sample_order::rgb, false, light, 4, grey));
    // The refused call must not have started writing. The filler 9 lies below 38, the darkest
    // grey, so a shaded pixel could not pass for it.
    EXPECT_EQ(grey.pixels[0], 9);
}

TEST(FittedPreviewExtent, KeepsTheProportionsWithTheLongerSideAtThePreviewSize) {
    // The shorter side is scaled by 384 over the longer one, rounded, and kept at 1 or more: 1000
    // x 3 gives 3 * 384 / 1000 = 1.15, so 1, while 3 x 100000 gives 0.01, raised to 1. 385 x 384
    // gives 383.002, so 383. Small images are enlarged, and an empty extent gets the full square.
    const struct {
        int32_t width, height;
        int32_t fitted_width, fitted_height;
    } cases[] = {
        {4096, 4096, 384, 384}, {30, 30, 384, 384},   {2048, 1024, 384, 192},
        {1024, 2048, 192, 384}, {1000, 3, 384, 1},    {3, 100000, 1, 384},
        {300, 200, 384, 256},   {385, 384, 384, 383}, {0, 10, 384, 384},
    };
    for (const auto& c : cases) {
        const preview_extent extent = fitted_preview_extent(c.width, c.height);
        EXPECT_EQ(extent.width, c.fitted_width) << c.width << " x " << c.height;
        EXPECT_EQ(extent.height, c.fitted_height) << c.width << " x " << c.height;
    }
}

}  // namespace
