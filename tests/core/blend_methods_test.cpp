// The blend methods and the strength mask: worked pixels from the rules, and
// the image loops (vectorised, banded over threads) against the one-pixel
// reference, byte for byte.
#include "core/blend_methods.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/blend_methods_kernels.h"
#include "core/blend_options.h"
#include "core/composition.h"
#include "core/normal_blend.h"
#include "core/vector_extensions.h"
#include "tests/reference/straightforward_methods.h"
#include "tests/support/kernel_paths.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

using path = kernel_path;

const path every_path[] = {{1, false}, {1, true}, {8, false}, {8, true}};

std::string name_of(blend_method method) { return std::string(blend_method_name(method)); }

struct rgb {
    uint8_t x, y, z;
    bool operator==(const rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const rgb& p) {
    return out << "(" << int{p.x} << ", " << int{p.y} << ", " << int{p.z} << ")";
}

rgb pixel_of(const image_data& image, int x, int y) {
    return {sample_at(image, x, y, 0), sample_at(image, x, y, 1), sample_at(image, x, y, 2)};
}

// Worked results, computed by hand from the rules (core/blend_options.h) and
// not by running the code. With k = float(1/255), a byte c decodes to
// float((c * k - 0.5) * 2); Lp = L * m / 255; dL = (d.x Lp, d.y Lp,
// 1 + (d.z - 1) Lp); v is renormalised with 2^-23 under the root and each
// component written as trunc((u * 0.5 + 0.5) * 255).
//
// Base (60, 60, 220): n = (-0.529412, -0.529412, 0.725490); detail (200, 90,
// 180): d = (0.568628, -0.294118, 0.411765). At L = 1, dL = d:
//   reoriented: t = (-0.529412, -0.529412, 1.725490), u = (-0.568628,
//     0.294118, 0.411765), k = (0.301038 - 0.155709 + 0.710499) / 1.725490
//     = 0.495989, v = (0.305047, -0.556704, 0.444064), u = (0.3948, -0.7182,
//     0.5729) -> (177, 35, 200).
//   whiteout: v = (0.039216, -0.823530, 0.298731) -> u = (0.0447, -0.9391,
//     0.3407) -> (133, 7, 170).
//   udn: v = (0.039216, -0.823530, 0.725490) -> u = (0.0357, -0.7499,
//     0.6606) -> (132, 31, 211).
//   partial-derivative: v = (-0.217993 + 0.412534, -0.217993 - 0.213379,
//     0.298731) = (0.194541, -0.431372, 0.298731) -> u = (0.3476, -0.7708,
//     0.5338) -> (171, 29, 195).
//   tangent-frame: T = (0.807784, 0, 0.589478), B = (-0.312074, 0.849434,
//     0.427649), r = (B.i d.y + N.i d.z) + T.i d.x = (0.333, -0.468, 0.509)
//     (rounded), v = r + n -> (111, 48, 225).
// A mask sample of 128 gives Lp = 128 / 255 = 0.50196, not 0.5, which shows
// against position 128 (L = 0.5): reoriented (110, 41, 220) against (109, 41,
// 220). At L = 2 (position 512) the detail is pushed past itself: dL =
// (1.137255, -0.588235, -0.176470).
struct worked_case {
    rgb base;
    rgb detail;
    blend_method method;
    int position;
    int mask;  // the mask's sample, 255 for no mask
    rgb expected;
};

const worked_case worked_cases[] = {
    {{60, 60, 220}, {200, 90, 180}, blend_method::tangent_frame, 256, 255, {111, 48, 225}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::reoriented, 256, 255, {177, 35, 200}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::whiteout, 256, 255, {133, 7, 170}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::udn, 256, 255, {132, 31, 211}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::partial_derivative, 256, 255, {171, 29, 195}},
    // Half strength by the level and by a mask of 128 (128 / 255, a little more).
    {{60, 60, 220}, {200, 90, 180}, blend_method::tangent_frame, 128, 255, {91, 52, 224}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::reoriented, 128, 255, {109, 41, 220}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::reoriented, 256, 128, {110, 41, 220}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::whiteout, 256, 128, {92, 29, 201}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::udn, 128, 255, {96, 43, 218}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::udn, 256, 128, {97, 43, 218}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::partial_derivative, 256, 128, {98, 42, 217}},
    // Level 2.
    {{60, 60, 220}, {200, 90, 180}, blend_method::tangent_frame, 512, 255, {134, 45, 224}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::reoriented, 512, 255, {240, 69, 143}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::whiteout, 512, 255, {188, 16, 114}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::udn, 512, 255, {180, 30, 190}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::partial_derivative, 512, 255, {246, 84, 110}},
    // The measured detail pixel on a flat base: at level 1 the tangent frame
    // gives about half its slope, the other methods all of it (udn keeps the
    // base's z and so less); at levels 2 and 4 the tangent frame gets closer.
    {{128, 128, 255}, {53, 128, 231}, blend_method::tangent_frame, 256, 255, {88, 128, 248}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::tangent_frame, 512, 255, {76, 128, 244}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::tangent_frame, 1024, 255, {66, 128, 239}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::reoriented, 256, 255, {53, 128, 231}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::whiteout, 256, 255, {53, 128, 231}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::udn, 256, 255, {63, 128, 237}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::partial_derivative, 256, 255, {53, 128, 231}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::reoriented, 1024, 255, {0, 128, 141}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::whiteout, 1024, 255, {0, 128, 140}},
    // Whiteout multiplies the z components, udn keeps the base's.
    {{200, 128, 200}, {200, 128, 200}, blend_method::whiteout, 256, 255, {250, 128, 162}},
    {{200, 128, 200}, {200, 128, 200}, blend_method::udn, 256, 255, {241, 128, 184}},
    {{200, 128, 200}, {200, 128, 200}, blend_method::reoriented, 256, 255, {254, 128, 127}},
    // Mask 0: the renormalised base whatever the method.
    {{60, 60, 220}, {200, 90, 180}, blend_method::reoriented, 256, 0, {62, 62, 216}},
    {{60, 60, 220}, {200, 90, 180}, blend_method::partial_derivative, 1024, 0, {62, 62, 216}},
    {{128, 128, 255}, {53, 128, 231}, blend_method::tangent_frame, 256, 0, {127, 127, 254}},
};

// The worked cases through every path: one pixel (the one-pixel loop), a row
// of 37 (every vector width and its tail) and the whole composition of uniform
// maps with a uniform mask (uniform maps stay uniform through the softening).
TEST(BlendMethods, WorkedPixelsFollowTheRules) {
    kernel_path_guard guard;
    for (const worked_case& c : worked_cases) {
        SCOPED_TRACE(name_of(c.method) + " at position " + std::to_string(c.position) + ", mask " +
                     std::to_string(c.mask));
        const float level = level_from_position(c.position);
        uint8_t reference[3];
        const uint8_t base_bytes[3] = {c.base.x, c.base.y, c.base.z};
        const uint8_t detail_bytes[3] = {c.detail.x, c.detail.y, c.detail.z};
        blend_pixel_straightforward(base_bytes, detail_bytes, c.method, level, c.mask, reference);
        EXPECT_EQ((rgb{reference[0], reference[1], reference[2]}), c.expected) << "reference";

        for (const path& p : every_path) {
            SCOPED_TRACE(describe(p));
            allow_avx2(p.avx2);
            for (const int width : {1, 37}) {
                const image_data base =
                    make_filled_image(width, 1, 3, {c.base.x, c.base.y, c.base.z});
                const image_data detail =
                    make_filled_image(width, 1, 4, {c.detail.x, c.detail.y, c.detail.z, 9});
                const image_data mask =
                    make_filled_image(width, 1, 1, {static_cast<uint8_t>(c.mask)});
                image_data out = allocate_image(width, 1, 3);
                const mask_pixels m = c.mask == 255 ? mask_pixels{} : mask_pixels{mask.pixels, 1};
                blend_by_method(base, detail.pixels, 4, m, c.method, level, out, p.workers);
                for (int x = 0; x < width; ++x) EXPECT_EQ(pixel_of(out, x, 0), c.expected);
            }
            const image_data background =
                make_filled_image(8, 6, 3, {c.base.x, c.base.y, c.base.z});
            const image_data foreground =
                make_filled_image(8, 6, 3, {c.detail.x, c.detail.y, c.detail.z});
            const image_data mask = make_filled_image(8, 6, 2, {static_cast<uint8_t>(c.mask), 0});
            blend_options options;
            options.method = c.method;
            if (c.mask != 255) options.mask = mask;
            const composition result =
                compose(background, foreground, c.position, p.workers, options);
            ASSERT_TRUE(has_image(result.composite));
            EXPECT_EQ(pixel_of(result.composite, 3, 2), c.expected);
        }
    }
}

struct pair_case {
    int width;
    int height;
    int base_channels;
    int detail_channels;
    int mask_channels;  // 0: no mask
    image_pattern pattern;
};

std::string describe(const pair_case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + ", channels " +
           std::to_string(c.base_channels) + "/" + std::to_string(c.detail_channels) + ", mask " +
           std::to_string(c.mask_channels) + ", " + pattern_name(c.pattern);
}

const int sampled_positions[] = {0, 1, 37, 128, 200, 255, 256, 300, 512, 777, 1024};

// Every method at sampled positions on every path against the one-pixel
// reference, in place and into another block.
TEST(BlendMethods, ImageLoopsMatchTheOnePixelForm) {
    kernel_path_guard guard;
    const pair_case cases[] = {
        {67, 45, 3, 3, 0, image_pattern::noise},     {67, 45, 4, 3, 1, image_pattern::noise},
        {67, 45, 3, 4, 3, image_pattern::gradient},  {67, 45, 4, 4, 4, image_pattern::sphere},
        {301, 97, 3, 4, 1, image_pattern::sphere},   {301, 97, 4, 3, 2, image_pattern::noise},
        {301, 97, 4, 4, 0, image_pattern::gradient}, {517, 133, 3, 3, 1, image_pattern::noise},
        {517, 133, 4, 4, 3, image_pattern::sphere},
    };
    uint32_t seed = 11;
    for (const pair_case& c : cases) {
        SCOPED_TRACE(describe(c));
        const image_data base =
            make_patterned_image(c.pattern, c.width, c.height, c.base_channels, seed++);
        const image_data detail = make_patterned_image(
            c.pattern == image_pattern::noise ? image_pattern::noise : image_pattern::sphere,
            c.width, c.height, c.detail_channels, seed++);
        const image_data mask_image =
            c.mask_channels == 0 ? image_data{}
                                 : make_random_image(c.width, c.height, c.mask_channels, seed++);
        const mask_pixels mask{mask_image.pixels, mask_image.channels};
        for (const blend_method method : all_blend_methods) {
            SCOPED_TRACE(name_of(method));
            for (const int position : sampled_positions) {
                SCOPED_TRACE("position " + std::to_string(position));
                const float level = level_from_position(position);
                image_data expected = copy_image(base);
                blend_by_method_straightforward(expected, detail.pixels, c.detail_channels,
                                                mask.pixels, mask.channels, method, level);
                for (const path& p : every_path) {
                    SCOPED_TRACE(describe(p));
                    allow_avx2(p.avx2);
                    image_data out = allocate_image(c.width, c.height, c.base_channels);
                    blend_by_method(base, detail.pixels, c.detail_channels, mask, method, level,
                                    out, p.workers);
                    ASSERT_EQ(first_difference(out, expected), "");
                    image_data in_place = copy_image(base);
                    blend_by_method(in_place, detail.pixels, c.detail_channels, mask, method, level,
                                    in_place, p.workers);
                    ASSERT_EQ(first_difference(in_place, expected), "");
                    // From the decoded normals a slider keeps.
                    std::vector<float> decoded(decoded_maps_floats(base));
                    decode_maps(base, detail.pixels, c.detail_channels, decoded.data(), p.workers);
                    image_data from_decoded = allocate_image(c.width, c.height, c.base_channels);
                    blend_decoded(base, decoded.data(), mask, method, level, from_decoded,
                                  p.workers);
                    ASSERT_EQ(first_difference(from_decoded, expected), "");
                }
            }
        }
    }
}

// The tangent-frame blend from the kept rotation with a mask, against the
// one-pixel reference; without a mask it is blend_rotated's.
TEST(BlendMethods, RotatedDetailWithAMaskMatchesTheOnePixelForm) {
    kernel_path_guard guard;
    const pair_case cases[] = {
        {67, 45, 3, 4, 1, image_pattern::noise},
        {301, 97, 4, 3, 3, image_pattern::sphere},
        {301, 97, 3, 3, 0, image_pattern::gradient},
    };
    uint32_t seed = 71;
    for (const pair_case& c : cases) {
        SCOPED_TRACE(describe(c));
        const image_data base =
            make_patterned_image(c.pattern, c.width, c.height, c.base_channels, seed++);
        const image_data detail = make_patterned_image(image_pattern::noise, c.width, c.height,
                                                       c.detail_channels, seed++);
        const image_data mask_image =
            c.mask_channels == 0 ? image_data{}
                                 : make_random_image(c.width, c.height, c.mask_channels, seed++);
        const mask_pixels mask{mask_image.pixels, mask_image.channels};
        std::vector<double> rotated(static_cast<size_t>(c.width) * c.height * 3);
        rotate_detail(base, detail.pixels, c.detail_channels, rotated.data(), 1);
        for (const int position : sampled_positions) {
            SCOPED_TRACE("position " + std::to_string(position));
            const float level = level_from_position(position);
            image_data expected = copy_image(base);
            blend_by_method_straightforward(expected, detail.pixels, c.detail_channels, mask.pixels,
                                            mask.channels, blend_method::tangent_frame, level);
            for (const path& p : every_path) {
                SCOPED_TRACE(describe(p));
                allow_avx2(p.avx2);
                image_data out = allocate_image(c.width, c.height, c.base_channels);
                blend_rotated_by_mask(base, rotated.data(), mask, level, out, p.workers);
                ASSERT_EQ(first_difference(out, expected), "");
            }
        }
    }
}

// The reference's tangent-frame form without a mask is the blend as it was
// specified: the methods' reference agrees with blend_normals everywhere.
TEST(BlendMethods, TangentFrameWithoutAMaskIsTheBlend) {
    const image_data base = make_patterned_image(image_pattern::sphere, 61, 33, 4, 5);
    const image_data detail = make_random_image(61, 33, 3, 6);
    for (const int position : sampled_positions) {
        image_data expected = copy_image(base);
        blend_normals(expected, detail.pixels, level_from_position(position), 3, 1);
        image_data got = copy_image(base);
        blend_by_method_straightforward(got, detail.pixels, 3, nullptr, 0,
                                        blend_method::tangent_frame, level_from_position(position));
        ASSERT_EQ(first_difference(got, expected), "") << "position " << position;
    }
}

TEST(BlendMethods, NamesRoundTripAndOthersAreRefused) {
    for (const blend_method method : all_blend_methods)
        EXPECT_EQ(blend_method_named(blend_method_name(method)), method);
    EXPECT_EQ(blend_method_named("Whiteout"), std::nullopt);
    EXPECT_EQ(blend_method_named(""), std::nullopt);
    EXPECT_EQ(blend_method_named("tangent"), std::nullopt);
}

}  // namespace
