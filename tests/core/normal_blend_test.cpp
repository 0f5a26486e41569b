/*
 * Checks that the fast blend, the straightforward blend and the rotate-then-level pair produce
 * identical bytes. Single pixels go through blend_one, which wraps them in a 1x1 image and picks
 * the path, and are held to a table of worked results; whole images are compared with a per-pixel
 * reference. Further tests pin the byte decoder, the tangent frame, the effect of position 0, the
 * output range and the handling of alpha. The blends overwrite their base image, so tests copy it
 * first wherever the original is needed again. On the two-step path rotate_detail must run before
 * blend_rotated, which reads the doubles it wrote.
 */
#include "core/normal_blend.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/composition.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/straightforward_blend.h"
#include "tests/support/reference_blend.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Every usable core, as the window and the compose tool use them.
const int cores = usable_core_count();

using pixel3 = std::array<uint8_t, 3>;

// The three ways to the same bytes: the fast blend, the straightforward one,
// and the level-independent part followed by the level.
enum class blend_path { fast, straightforward, rotated_then_levelled };

// A new blend_path value has to be added here by hand as well as to the switches in name_of and
// blend_one, or the worked results will not cover it.
const blend_path every_path[] = {blend_path::fast, blend_path::straightforward,
                                 blend_path::rotated_then_levelled};

// The names appear in failure messages. The return after the switch covers a value outside the
// enumerators.
const char* name_of(blend_path path) {
    switch (path) {
        case blend_path::fast:
            return "blend_normals";
        case blend_path::straightforward:
            return "blend_normals_straightforward";
        case blend_path::rotated_then_levelled:
            return "rotate_detail + blend_rotated";
    }
    return "?";
}

// Blends in place on a 1x1 three-channel image and reads the result back from it. The position is
// turned into a level first, because the blends take the level and not the slider position.
pixel3 blend_one(pixel3 base, pixel3 detail, int position, blend_path path = blend_path::fast) {
    image_data image = make_filled_image(1, 1, 3, {base[0], base[1], base[2]});
    const float level = level_from_position(position);
    switch (path) {
        case blend_path::fast:
            blend_normals(image, detail.data(), level, 3, cores);
            break;
        case blend_path::straightforward:
            blend_normals_straightforward(image, detail.data(), level, 3);
            break;
        case blend_path::rotated_then_levelled: {
            // One pixel needs three doubles, one for each rotated component.
            double rotated[3];
            // The rotation reads the base pixel, so it has to come before blend_rotated, which is
            // given the same image as source and destination and overwrites it.
            rotate_detail(image, detail.data(), 3, rotated, cores);
            blend_rotated(image, rotated, level, image, cores);
            break;
        }
    }
    const pixel3 out{image.pixels[0], image.pixels[1], image.pixels[2]};
    return out;
}

// One row of the table below. The position is a slider position from 0 to 256, which blend_one
// converts to a level.
struct blend_case {
    pixel3 base;
    pixel3 detail;
    int position;
    pixel3 expected;
};

// Every worked result of the blend, to the byte.
const blend_case worked_results[] = {
    {{128, 128, 255}, {128, 128, 255}, 0, {127, 127, 254}},
    {{128, 128, 255}, {128, 128, 255}, 128, {128, 128, 254}},
    {{128, 128, 255}, {128, 128, 255}, 256, {128, 128, 254}},
    {{128, 128, 255}, {255, 128, 128}, 128, {184, 128, 241}},
    {{128, 128, 255}, {255, 128, 128}, 256, {217, 128, 217}},
    {{128, 128, 255}, {0, 128, 128}, 128, {71, 128, 241}},
    {{128, 128, 255}, {0, 128, 128}, 256, {37, 128, 218}},
    {{200, 128, 200}, {128, 128, 255}, 0, {217, 128, 217}},
    {{200, 128, 200}, {128, 128, 255}, 256, {217, 128, 217}},
    {{200, 128, 200}, {200, 128, 200}, 128, {238, 128, 190}},
    {{200, 128, 200}, {200, 128, 200}, 256, {246, 128, 172}},
    {{60, 60, 220}, {200, 128, 200}, 128, {85, 64, 229}},
    {{60, 60, 220}, {200, 128, 200}, 256, {100, 66, 236}},
    {{128, 255, 128}, {255, 128, 128}, 0, {127, 254, 127}},
    {{128, 255, 128}, {255, 128, 128}, 256, {191, 217, 64}},
    {{128, 0, 128}, {255, 128, 128}, 256, {191, 37, 64}},
    {{0, 0, 0}, {128, 128, 255}, 0, {53, 53, 53}},
    {{0, 0, 0}, {128, 128, 255}, 256, {53, 54, 53}},
    {{0, 0, 0}, {255, 128, 128}, 256, {18, 63, 108}},
    {{255, 255, 255}, {128, 128, 255}, 0, {201, 201, 201}},
};

// Runs the 20 rows through each of the 3 paths, 60 blends in all. EXPECT keeps going after a
// mismatch, so one run shows which rows and which paths disagree.
TEST(NormalBlend, WorkedResultsHoldToTheByte) {
    for (const blend_path path : every_path) {
        for (const blend_case& c : worked_results) {
            const pixel3 out = blend_one(c.base, c.detail, c.position, path);
            // The bytes are cast to int for the message because a stream prints uint8_t as a
            // character.
            EXPECT_EQ(out, c.expected)
                << name_of(path) << ": base " << int(c.base[0]) << "," << int(c.base[1]) << ","
                << int(c.base[2]) << " detail " << int(c.detail[0]) << "," << int(c.detail[1])
                << "," << int(c.detail[2]) << " position " << c.position;
        }
    }
}

// The blend written out step by step for one pixel, with the public frame and
// decoder: the image loop must give the same bytes.
void reference_blend_pixel(uint8_t* out, const uint8_t* detail, float level) {
    // The three results are held apart until they are complete, because out is also the base that
    // the reference reads.
    double scaled[3];
    reference_scaled_components(out, detail, level, scaled);
    // The cast to int drops the fraction, so 184.9 becomes 184. The mask then keeps the low eight
    // bits, so 256 would become 0 and -1 would become 255. Casting an out-of-range double straight
    // to uint8_t would be undefined.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(static_cast<int>(scaled[i]) & 0xFF);
}

// The cases mix three and four channels on either side, odd sizes, a single row, a single column
// and one large image, with levels from 0 to 1.
TEST(NormalBlend, ImageLoopMatchesThePixelByPixelReference) {
    const struct {
        int width, height, base_channels, detail_channels;
        float level;
    } cases[] = {
        {2048, 2048, 3, 3, 1.0f}, {33, 17, 4, 3, 0.5f},        {17, 33, 3, 4, 0.0f},
        {50, 40, 4, 4, 0.3f},     {128, 1, 3, 3, 0.00390625f}, {1, 128, 3, 3, 0.9990234f},
    };
    // The seed rises with each image made, so the first case uses 100 and 101, the next 102 and
    // 103, and no two images share a seed.
    uint32_t seed = 100;
    for (const auto& c : cases) {
        image_data base = make_random_image(c.width, c.height, c.base_channels, seed++);
        const image_data detail = make_random_image(c.width, c.height, c.detail_channels, seed++);
        image_data expected = copy_image(base);
        for (int i = 0; i < c.width * c.height; ++i)
            reference_blend_pixel(expected.pixels + i * c.base_channels,
                                  detail.pixels + i * c.detail_channels, c.level);
        // Copied before blend_normals overwrites base, so that the straightforward blend starts
        // from the same pixels.
        image_data straightforward = copy_image(base);
        blend_normals(base, detail.pixels, c.level, c.detail_channels, cores);
        EXPECT_TRUE(same_image(base, expected))
            << c.width << "x" << c.height << " channels " << c.base_channels << "/"
            << c.detail_channels << " level " << c.level;
        blend_normals_straightforward(straightforward, detail.pixels, c.level, c.detail_channels);
        EXPECT_TRUE(same_image(straightforward, expected))
            << "straightforward, " << c.width << "x" << c.height << " channels " << c.base_channels
            << "/" << c.detail_channels << " level " << c.level;
    }
}

TEST(NormalBlend, DecodesBytesAsDocumented) {
    EXPECT_EQ(decode_normal_component(0), -1.0f);
    // EXPECT_FLOAT_EQ accepts a difference of 4 units in the last place, which would let exactly
    // 1.0 through, so this strict comparison is what pins byte 255 above one.
    EXPECT_GT(decode_normal_component(255), 1.0f);
    EXPECT_FLOAT_EQ(decode_normal_component(255), 1.0000001f);
    EXPECT_NEAR(decode_normal_component(128), 0.0039216f, 1e-7);
    EXPECT_NEAR(decode_normal_component(127), -0.0039215f, 1e-7);
    // Zero would lie halfway between bytes 127 and 128, which decode to about -0.0039 and +0.0039,
    // so no byte gives a component of exactly zero.
    for (int b = 0; b < 256; ++b) EXPECT_NE(decode_normal_component(uint8_t(b)), 0.0f) << b;
}

TEST(NormalBlend, FrameKeepsTheNormalAndAZeroTranslation) {
    // Bytes 60, 60, 220 decode to about (-0.529, -0.529, 0.725), whose length is about 1.04. The
    // exact comparisons with row 2 therefore also show that the frame keeps the normal as given
    // and does not scale it to unit length.
    const normal_vector n{decode_normal_component(60), decode_normal_component(60),
                          decode_normal_component(220)};
    const tangent_frame frame = frame_from_normal(n);
    EXPECT_EQ(frame.rows[2][0], n.x);
    EXPECT_EQ(frame.rows[2][1], n.y);
    EXPECT_EQ(frame.rows[2][2], n.z);
    for (float value : frame.rows[3]) EXPECT_EQ(value, 0.0f);
    // The tangent is perpendicular to up and to n; the bitangent to both.
    EXPECT_EQ(frame.rows[0][1], 0.0f);
    // The y term is left out of the dot product because the tangent's y was just checked to be
    // zero.
    const float t_dot_n = frame.rows[0][0] * n.x + frame.rows[0][2] * n.z;
    EXPECT_NEAR(t_dot_n, 0.0f, 1e-6);
}

// This normal is parallel to up, so their cross product is zero and plain normalising would divide
// zero by zero. Comparing with 0.0f also rejects NaN, which is unequal to everything.
TEST(NormalBlend, ExactlyDegenerateNormalGivesAFiniteFrame) {
    const tangent_frame frame = frame_from_normal({0.0f, 1.0f, 0.0f});
    for (int row = 0; row < 2; ++row)
        for (float value : frame.rows[row]) EXPECT_EQ(value, 0.0f);
}

TEST(NormalBlend, AtPositionZeroEveryDetailMatchesTheFlatOne) {
    const std::vector<pixel3> bases = {{128, 128, 255}, {200, 128, 200}, {60, 60, 220}, {0, 0, 0}};
    const std::vector<pixel3> details = {{255, 128, 128}, {0, 0, 0}, {17, 240, 3}, {255, 255, 255}};
    for (const pixel3& base : bases) {
        // The yardstick is the flat detail's result and not the base itself, since the blend
        // alters the base even at position 0: (200, 128, 200) becomes (217, 128, 217) in the
        // worked results.
        const pixel3 flat = blend_one(base, {128, 128, 255}, 0);
        for (const pixel3& detail : details) EXPECT_EQ(blend_one(base, detail, 0), flat);
    }
}

// Random pixels at full level look for a sample of 255. The worked results show the same ceiling:
// a flat base under a flat detail gives 254 in its third sample, not 255.
TEST(NormalBlend, NeverWritesByte255) {
    image_data base = make_random_image(64, 64, 3, 7);
    const image_data detail = make_random_image(64, 64, 3, 8);
    blend_normals(base, detail.pixels, 1.0f, 3, cores);
    for (size_t i = 0; i < 64 * 64 * 3; ++i) ASSERT_NE(base.pixels[i], 255) << i;
}

// A 4-channel base keeps its alpha; a 4-channel detail's alpha is not read;
// mixed channel counts advance each side by its own stride.
TEST(NormalBlend, ChannelMixesKeepRowsAlignedAndAlphaUntouched) {
    const int w = 5, h = 3;
    const image_data base3 = make_random_image(w, h, 3, 11);
    const image_data detail3 = make_random_image(w, h, 3, 12);
    image_data base4 = add_alpha(base3, 1);
    image_data detail4 = add_alpha(detail3, 2);

    // One three-by-three-channel blend serves as the expected colours for the four channel mixes
    // below, since adding alpha must not change them.
    image_data expected = copy_image(base3);
    blend_normals(expected, detail3.pixels, 0.75f, 3, cores);

    for (const image_data* detail : std::array<const image_data*, 2>{&detail3, &detail4}) {
        for (const image_data* base : std::array<const image_data*, 2>{&base3, &base4}) {
            // Each mix blends into its own copy, because base3 and base4 are used again with the
            // second detail.
            image_data out = copy_image(*base);
            blend_normals(out, detail->pixels, 0.75f, detail->channels, cores);
            for (int i = 0; i < w * h; ++i) {
                for (int k = 0; k < 3; ++k) {
                    // Each image is indexed with its own channel count, so a blend that stepped
                    // either side by the wrong stride would show up from the second pixel on.
                    ASSERT_EQ(out.pixels[i * out.channels + k], expected.pixels[i * 3 + k])
                        << "pixel " << i << " base channels " << base->channels
                        << " detail channels " << detail->channels;
                }
                if (out.channels == 4) {
                    // Alpha is compared with the input base, as expected has three channels and
                    // holds no alpha.
                    ASSERT_EQ(out.pixels[i * 4 + 3], base->pixels[i * 4 + 3]);
                }
            }
        }
    }
}

}  // namespace
