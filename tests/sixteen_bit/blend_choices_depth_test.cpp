// The blend choices beyond the plain tangent-frame blend (another method, a
// mask, tileable maps, a repeated detail) are made for 8-bit maps: with a
// 16-bit map or a 16-bit composite they are refused with a reason, never
// composed from samples read at the wrong width, and the plain blend still
// composes at every depth.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/blend_options.h"
#include "core/composition.h"
#include "core/compositor.h"
#include "core/image_data.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// The 8-bit map widened to 16 bits by x 257.
image_data widened(image_view narrow) {
    image_data wide = allocate_image(narrow.width, narrow.height, narrow.channels, 16);
    const size_t count = image_byte_count(narrow.width, narrow.height, narrow.channels);
    for (size_t i = 0; i < count; ++i)
        samples16(wide)[i] = static_cast<uint16_t>(narrow.pixels[i] * 257);
    return wide;
}

}  // namespace

TEST(BlendChoicesAtDepth, AreRefusedWithSixteenBitMapsOrOutputsAndThePlainBlendIsNot) {
    const image_data base8 = make_patterned_image(image_pattern::sphere, 12, 10, 3, 3);
    const image_data detail8 = make_patterned_image(image_pattern::noise, 12, 10, 3, 4);
    const image_data mask = make_patterned_image(image_pattern::noise, 12, 10, 1, 5);
    const image_data base16 = widened(base8);

    blend_options reoriented;
    reoriented.method = blend_method::reoriented;
    blend_options masked;
    masked.mask = mask;
    blend_options tiled;
    tiled.tile = true;
    blend_options repeated;
    repeated.detail_repeat = 2;
    const struct {
        const char* name;
        blend_options options;
    } choices[] = {{"reoriented", reoriented},
                   {"mask", masked},
                   {"tile", tiled},
                   {"repeat", repeated}};

    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.name);
        EXPECT_FALSE(is_plain_blend(choice.options));
        // 8-bit maps and an 8-bit composite: composed.
        EXPECT_TRUE(has_image(compose(base8, detail8, 128, 2, choice.options, 8).composite));
        // A 16-bit background, or a 16-bit composite of 8-bit maps: refused.
        EXPECT_FALSE(has_image(compose(base16, detail8, 128, 2, choice.options).composite));
        EXPECT_FALSE(has_image(compose(base8, detail8, 128, 2, choice.options, 16).composite));

        compositor slider(compositor_use::slider, 2);
        set_background(slider, base16);
        set_foreground(slider, detail8);
        ASSERT_TRUE(set_position(slider, 64).result);
        const composite_update update = set_blend_options(slider, choice.options);
        EXPECT_EQ(update.result.code, result_code::unsupported_image);
        EXPECT_NE(update.result.reason.find("8-bit"), std::string::npos) << update.result.reason;
        // Back to the plain blend, the 16-bit composite comes back.
        ASSERT_TRUE(set_blend_options(slider, blend_options{}).result);
        EXPECT_EQ(composite_of(slider).composite.depth, 16);
    }
    EXPECT_TRUE(is_plain_blend(blend_options{}));
    EXPECT_EQ(compose(base16, detail8, 128, 2).composite.depth, 16);
}
