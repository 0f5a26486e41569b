// The blend methods and the strength mask with 16-bit maps, composites and
// masks: the one-pixel form at depths tied to the 16-bit blend and to the
// 8-bit methods, and the image loops (vectorised, banded over threads)
// against it, sample for sample, at every pairing of depths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/blend_methods.h"
#include "core/blend_options.h"
#include "core/composition.h"
#include "core/image_data.h"
#include "core/normal_blend.h"
#include "core/vector_extensions.h"
#include "tests/reference/straightforward_blend16.h"
#include "tests/reference/straightforward_methods.h"
#include "tests/sixteen_bit/images16.h"
#include "tests/support/kernel_paths.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

using path = kernel_path;

const path every_path[] = {{1, false}, {1, true}, {8, false}, {8, true}};

std::string name_of(blend_method method) { return std::string(blend_method_name(method)); }

// An image of `depth` bits: 8-bit noise, or 16-bit noise or a smooth sphere.
image_data make_map(int32_t width, int32_t height, int32_t channels, int32_t depth, uint32_t seed,
                    bool smooth = false) {
    if (depth == 8) {
        if (smooth)
            return make_patterned_image(image_pattern::sphere, width, height, channels, seed);
        return make_random_image(width, height, channels, seed);
    }
    const image16_data wide =
        make_image16(width, height, channels, smooth ? pattern16::smooth : pattern16::noise, seed);
    image_data image = allocate_image(width, height, channels, 16);
    std::memcpy(image.pixels, wide.samples.data(), wide.samples.size() * sizeof(uint16_t));
    return image;
}

int32_t largest(int32_t depth) { return depth == 16 ? 65535 : 255; }

}  // namespace

// The one-pixel form at depths is the 16-bit blend of the worked results for
// the tangent frame, and the 8-bit methods at 8 bits, for every sample tried.
TEST(BlendMethodsAtDepths, TheOnePixelFormIsTheBlendsAtEachDepth) {
    struct worked {
        uint32_t base[3], detail[3];
        int position;
        uint32_t expected[3];
    };
    // Worked results of the 16-bit blend (16-bit maps, composite at 16 bits).
    const worked worked_cases[] = {
        {{32768, 32768, 65535}, {32768, 32768, 65535}, 0, {32767, 32767, 65534}},
        {{32768, 32768, 65535}, {32768, 32768, 65535}, 256, {32768, 32768, 65534}},
        {{32768, 32768, 65535}, {65535, 32768, 32768}, 128, {47421, 32768, 62075}},
        {{32768, 32768, 65535}, {65535, 32768, 32768}, 256, {55937, 32768, 55937}},
        {{51400, 32768, 51400}, {51400, 32768, 51400}, 128, {61256, 32768, 48956}},
        {{15420, 15420, 56540}, {51400, 32768, 51400}, 256, {25743, 17051, 60648}},
        {{0, 0, 0}, {32768, 32768, 65535}, 0, {13849, 13849, 13849}},
    };
    for (const worked& w : worked_cases) {
        for (const int32_t mask_depth : {8, 16}) {
            uint32_t out[3];
            blend_pixel_at_depths_straightforward(
                w.base, w.detail, 16, blend_method::tangent_frame, level_from_position(w.position),
                static_cast<uint32_t>(largest(mask_depth)), mask_depth, 16, out);
            EXPECT_EQ(out[0], w.expected[0]);
            EXPECT_EQ(out[1], w.expected[1]);
            EXPECT_EQ(out[2], w.expected[2]);
        }
    }
    // Every method at 8 bits is the 8-bit one-pixel method; at 16 bits the
    // tangent frame unmasked is the 16-bit blend's pixel.
    uint32_t seed = 5;
    for (int trial = 0; trial < 400; ++trial) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t base8[3] = {static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 16),
                                  static_cast<uint8_t>(seed >> 24)};
        seed = seed * 1664525u + 1013904223u;
        const uint8_t detail8[3] = {static_cast<uint8_t>(seed >> 8),
                                    static_cast<uint8_t>(seed >> 16),
                                    static_cast<uint8_t>(seed >> 24)};
        const int mask = static_cast<int>(seed & 0xFF);
        const uint32_t base[3] = {base8[0], base8[1], base8[2]};
        const uint32_t detail[3] = {detail8[0], detail8[1], detail8[2]};
        const float level = level_from_position(trial % 300);
        for (const blend_method method : all_blend_methods) {
            uint8_t expected[3];
            blend_pixel_straightforward(base8, detail8, method, level, mask, expected);
            uint32_t got[3];
            blend_pixel_at_depths_straightforward(base, detail, 8, method, level,
                                                  static_cast<uint32_t>(mask), 8, 8, got);
            ASSERT_EQ(got[0], expected[0]) << name_of(method);
            ASSERT_EQ(got[1], expected[1]) << name_of(method);
            ASSERT_EQ(got[2], expected[2]) << name_of(method);
        }
        const uint16_t base16[3] = {static_cast<uint16_t>(seed), static_cast<uint16_t>(seed >> 3),
                                    static_cast<uint16_t>(seed >> 16)};
        const uint16_t detail16[3] = {static_cast<uint16_t>(seed >> 5),
                                      static_cast<uint16_t>(seed >> 11),
                                      static_cast<uint16_t>(~seed)};
        uint16_t expected16[3];
        blend_normal_pixel16(base16, detail16, level, expected16);
        const uint32_t b[3] = {base16[0], base16[1], base16[2]};
        const uint32_t d[3] = {detail16[0], detail16[1], detail16[2]};
        uint32_t got16[3];
        blend_pixel_at_depths_straightforward(b, d, 16, blend_method::tangent_frame, level, 65535,
                                              16, 16, got16);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(got16[c], expected16[c]);
    }
}

// A 16-bit mask scales by m / 65535: the samples that make the strength
// differ from m / 255's show. A mask of 257 * b at 16 bits is b at 8 bits.
TEST(BlendMethodsAtDepths, ASixteenBitMaskScalesByItsOwnLargestSample) {
    const uint32_t base[3] = {40000, 30000, 60000};
    const uint32_t detail[3] = {10000, 50000, 45000};
    for (const blend_method method : all_blend_methods) {
        for (const uint32_t byte : {0u, 1u, 77u, 128u, 254u, 255u}) {
            uint32_t narrow[3];
            uint32_t wide[3];
            blend_pixel_at_depths_straightforward(base, detail, 16, method, 1.0f, byte, 8, 16,
                                                  narrow);
            blend_pixel_at_depths_straightforward(base, detail, 16, method, 1.0f, byte * 257, 16,
                                                  16, wide);
            EXPECT_EQ(std::memcmp(narrow, wide, sizeof narrow), 0) << name_of(method) << byte;
        }
        // Half of 65535 is not half of 255: the strengths differ.
        uint32_t at_half8[3];
        uint32_t at_half16[3];
        blend_pixel_at_depths_straightforward(base, detail, 16, method, 1.0f, 128, 8, 16, at_half8);
        blend_pixel_at_depths_straightforward(base, detail, 16, method, 1.0f, 32768, 16, 16,
                                              at_half16);
        EXPECT_NE(std::memcmp(at_half8, at_half16, sizeof at_half8), 0) << name_of(method);
    }
}

// Every loop that serves the methods (the whole blend, the kept decoded
// normals, the kept rotation with a mask) at every pairing of the maps'
// depth and the composite's, with no mask or one of either depth, 3 and 4
// channels both ways, against the one-pixel form.
TEST(BlendMethodsAtDepths, ImageLoopsMatchTheOnePixelFormAtEveryPairing) {
    kernel_path_guard guard;
    const int32_t width = 37;
    const int32_t height = 23;
    uint32_t seed = 40;
    for (const int32_t map_depth : {8, 16}) {
        for (const int32_t output_depth : {8, 16}) {
            for (const int32_t mask_depth : {0, 8, 16}) {
                for (const int32_t base_channels : {3, 4}) {
                    const int32_t detail_channels = 7 - base_channels;
                    const bool smooth = seed % 2 == 0;
                    const image_data base =
                        make_map(width, height, base_channels, map_depth, seed++, smooth);
                    const image_data detail =
                        make_map(width, height, detail_channels, map_depth, seed++);
                    const image_data mask_image =
                        mask_depth == 0 ? image_data{}
                                        : make_map(width, height, 2, mask_depth, seed++);
                    const mask_pixels mask{mask_image.pixels, mask_image.channels,
                                           mask_image.depth};
                    for (const blend_method method : all_blend_methods) {
                        for (const int position : {0, 77, 256, 700}) {
                            const float level = level_from_position(position);
                            SCOPED_TRACE(name_of(method) + " maps " + std::to_string(map_depth) +
                                         " out " + std::to_string(output_depth) + " mask " +
                                         std::to_string(mask_depth) + ", " +
                                         std::to_string(base_channels) + " channels, position " +
                                         std::to_string(position));
                            image_data expected =
                                allocate_image(width, height, base_channels, output_depth);
                            blend_by_method_at_depths_straightforward(base, detail.pixels,
                                                                      detail_channels, mask_image,
                                                                      method, level, expected);
                            for (const path& p : every_path) {
                                SCOPED_TRACE(describe(p));
                                allow_avx2(p.avx2);
                                image_data whole =
                                    allocate_image(width, height, base_channels, output_depth);
                                blend_by_method(base, detail.pixels, detail_channels, mask, method,
                                                level, whole, p.workers);
                                ASSERT_EQ(difference(whole, expected), "");

                                std::vector<float> decoded(decoded_maps_floats(base));
                                decode_maps(base, detail.pixels, detail_channels, decoded.data(),
                                            p.workers);
                                image_data from_decoded =
                                    allocate_image(width, height, base_channels, output_depth);
                                blend_decoded(base, decoded.data(), mask, method, level,
                                              from_decoded, p.workers);
                                ASSERT_EQ(difference(from_decoded, expected), "");

                                if (method != blend_method::tangent_frame) continue;
                                std::vector<double> rotated(static_cast<size_t>(width) * height *
                                                            3);
                                rotate_detail(base, detail.pixels, detail_channels, rotated.data(),
                                              p.workers);
                                image_data from_rotation =
                                    allocate_image(width, height, base_channels, output_depth);
                                blend_rotated_by_mask(base, rotated.data(), mask, level,
                                                      from_rotation, p.workers);
                                ASSERT_EQ(difference(from_rotation, expected), "");
                            }
                        }
                    }
                }
            }
        }
    }
}

// Images large enough to be split over threads, and in place at one depth.
TEST(BlendMethodsAtDepths, BandsAndInPlaceBlendsGiveTheSameSamples) {
    kernel_path_guard guard;
    const int32_t width = 211;
    const int32_t height = 163;
    const image_data base = make_map(width, height, 4, 16, 3, true);
    const image_data detail = make_map(width, height, 3, 16, 4);
    const image_data mask_image = make_map(width, height, 1, 16, 5);
    const mask_pixels mask{mask_image.pixels, 1, 16};
    for (const blend_method method : all_blend_methods) {
        SCOPED_TRACE(name_of(method));
        image_data expected = allocate_image(width, height, 4, 16);
        blend_by_method_at_depths_straightforward(base, detail.pixels, 3, mask_image, method, 0.75f,
                                                  expected);
        for (const path& p : every_path) {
            SCOPED_TRACE(describe(p));
            allow_avx2(p.avx2);
            image_data in_place = copy_image(base);
            blend_by_method(in_place, detail.pixels, 3, mask, method, 0.75f, in_place, p.workers);
            ASSERT_EQ(difference(in_place, expected), "");
            // In place across depths is refused: nothing is written.
            image_data untouched = copy_image(base);
            // The same block seen as 8 bits a sample; it is handed back
            // before the record goes, so that it is freed once.
            image_data narrow_view(width, height, 4, untouched.pixels, 8);
            blend_by_method(untouched, detail.pixels, 3, mask, method, 0.75f, narrow_view,
                            p.workers);
            narrow_view.pixels = nullptr;
            ASSERT_EQ(difference(untouched, base), "");
        }
    }
}
