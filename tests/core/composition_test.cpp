/*
 * Checks compose, which turns a background, a foreground and a slider position into a full-size
 * composite and a preview. Expected results come either from bytes worked out by hand or from
 * reference_composite, which runs the resample and blend steps one at a time. The tests cover
 * blending, sizes, channel counts and repeat calls, then inputs and memory conditions under which
 * both images must come back empty. Where pixels are to be read, has_image is asserted first, so a
 * failed compose ends the test before the comparison. The tests share only the constant core
 * count, so they can run in any order.
 */
#include "core/composition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/normal_blend.h"
#include "core/resampler.h"
#include "io/platform/usable_cores.h"
#include "tests/support/address_space_cap.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Every usable core, as the window and the compose tool use them.
const int cores = usable_core_count();

// The composite built step by step from the documented pipeline, for comparison.
image_data reference_composite(const image_data& background, const image_data& foreground,
                               int position) {
    // The background is resampled even though its size does not change. That pass can alter bytes,
    // so using a plain copy here would no longer match compose.
    image_data base = make_resampled(background, background.width, background.height, cores);
    // Only a foreground that differs in width or height is resampled; one of equal size is copied
    // untouched.
    image_data detail =
        foreground.width == background.width && foreground.height == background.height
            ? copy_image(foreground)
            : make_resampled(foreground, background.width, background.height, cores);
    // The blend writes into base, which is then the composite. The detail's channel count is
    // passed separately because it may differ from that of base.
    blend_normals(base, detail.pixels, level_from_position(position), detail.channels, cores);
    return base;
}

// Exact float equality is sound here because dividing by 256, a power of two, loses nothing: 1/256
// is exactly 0.00390625.
TEST(Compose, LevelIsPositionOver256Exactly) {
    EXPECT_EQ(level_from_position(0), 0.0f);
    EXPECT_EQ(level_from_position(128), 0.5f);
    EXPECT_EQ(level_from_position(256), 1.0f);
    EXPECT_EQ(level_from_position(1), 0.00390625f);
}

TEST(Compose, UniformMapsGiveUniformBlends) {
    image_data background = make_filled_image(32, 24, 3, {128, 128, 255});
    image_data foreground = make_filled_image(32, 24, 3, {255, 128, 128});
    const struct {
        int position;
        uint8_t expected[3];
    } cases[] = {{256, {217, 128, 217}}, {128, {184, 128, 241}}};
    for (const auto& c : cases) {
        composition result = compose(background, foreground, c.position, cores);
        ASSERT_TRUE(has_image(result.composite));
        image_data expected =
            make_filled_image(32, 24, 3, {c.expected[0], c.expected[1], c.expected[2]});
        // Uniform input makes every pixel of the result equal, so one filled image can stand for
        // the whole expectation. For the preview, 32 x 24 grows twelvefold to 384 x 288.
        EXPECT_TRUE(same_image(result.composite, expected)) << c.position;
        // The preview, 32 x 24 fitted in the preview square, shows the same
        // colour with red and blue exchanged.
        image_data expected_preview =
            make_filled_image(384, 288, 3, {c.expected[2], c.expected[1], c.expected[0]});
        EXPECT_TRUE(same_image(result.preview, expected_preview)) << c.position;
    }
}

struct size_case {
    int background_width, background_height;
    int foreground_width, foreground_height;
};

// Enlarged, reduced and equal-size foregrounds: the composite always takes the
// background's geometry, and matches the documented pipeline byte for byte.
TEST(Compose, ForegroundIsFittedToTheBackground) {
    // In order: enlarged on both axes, reduced in height only, equal in size, and enlarged in
    // width while reduced in height.
    const size_case cases[] = {
        {1024, 1024, 512, 512}, {512, 256, 512, 512}, {64, 48, 64, 48}, {40, 30, 7, 90}};
    for (const size_case& c : cases) {
        image_data background = make_random_image(c.background_width, c.background_height, 3, 21);
        image_data foreground = make_random_image(c.foreground_width, c.foreground_height, 3, 22);
        composition result = compose(background, foreground, 200, cores);
        ASSERT_TRUE(has_image(result.composite));
        EXPECT_EQ(result.composite.width, c.background_width);
        EXPECT_EQ(result.composite.height, c.background_height);
        EXPECT_EQ(result.composite.channels, 3);
        image_data expected = reference_composite(background, foreground, 200);
        EXPECT_TRUE(same_image(result.composite, expected))
            << c.background_width << "x" << c.background_height << " over " << c.foreground_width
            << "x" << c.foreground_height;
        // The expected preview is made from the finished composite, not from the inputs, so it
        // also ties the two images of one result together.
        image_data expected_preview = make_preview(expected, cores);
        EXPECT_TRUE(same_image(result.preview, expected_preview));
    }
}

// An equal-size foreground is used as decoded: softening it too would change bytes.
TEST(Compose, EqualSizeForegroundIsNotSoftened) {
    image_data background = make_random_image(16, 16, 3, 31);
    image_data foreground = make_random_image(16, 16, 3, 32);
    composition result = compose(background, foreground, 256, cores);
    image_data softened_detail = make_resampled(foreground, 16, 16, cores);
    image_data base = make_resampled(background, 16, 16, cores);
    // Level 1.0 is position 256, so this differs from the compose call above only in the extra
    // resampling of the foreground.
    blend_normals(base, softened_detail.pixels, 1.0f, 3, cores);
    EXPECT_FALSE(same_image(result.composite, base));
}

TEST(Compose, ChannelMixesBothWaysAndAlphaPassesThrough) {
    image_data background3 = make_random_image(20, 10, 3, 41);
    image_data foreground3 = make_random_image(10, 20, 3, 42);
    image_data background4 = add_alpha(background3, 43);
    // The 200 pixels are 20 x 10, with alpha as the fourth byte of each. A constant alpha leaves
    // the background's resampling no differing neighbours to mix, so exactly 100 can be expected
    // below.
    for (size_t i = 0; i < 200; ++i) background4.pixels[i * 4 + 3] = 100;
    image_data foreground4 = add_alpha(foreground3, 44);

    // The result of two three-channel maps is the baseline: adding alpha to either input must not
    // change a colour byte.
    composition from3 = compose(background3, foreground3, 96, cores);
    ASSERT_TRUE(has_image(from3.composite));
    for (const image_data* background : {&background3, &background4}) {
        for (const image_data* foreground : {&foreground3, &foreground4}) {
            composition result = compose(*background, *foreground, 96, cores);
            ASSERT_TRUE(has_image(result.composite));
            // The background alone decides the channel count; a foreground's alpha neither adds a
            // channel nor replaces the background's 100.
            ASSERT_EQ(result.composite.channels, background->channels);
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 20; ++x) {
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_EQ(sample_at(result.composite, x, y, k),
                                  sample_at(from3.composite, x, y, k))
                            << "background " << background->channels << " foreground "
                            << foreground->channels;
                    }
                    if (result.composite.channels == 4) {
                        ASSERT_EQ(sample_at(result.composite, x, y, 3), 100);
                    }
                }
            }
            EXPECT_EQ(result.preview.channels, background->channels);
        }
    }
}

// At level 0 the random foreground contributes nothing, yet the background is still normalised and
// encoded again. The bytes fit truncation: 128 decodes to about 0.0039, normalising shrinks it
// slightly, and it encodes just under 128, giving 127; likewise 255 becomes 254.
TEST(Compose, PositionZeroIsNotTheBackgroundByteForByte) {
    image_data background = make_filled_image(8, 8, 3, {128, 128, 255});
    image_data foreground = make_random_image(8, 8, 3, 51);
    composition result = compose(background, foreground, 0, cores);
    image_data expected = make_filled_image(8, 8, 3, {127, 127, 254});
    EXPECT_TRUE(same_image(result.composite, expected));
}

TEST(Compose, InputsAreUnchangedAndRepeatsAccumulateNothing) {
    image_data background = make_random_image(24, 24, 4, 61);
    image_data foreground = make_random_image(12, 12, 3, 62);
    image_data background_before = copy_image(background);
    image_data foreground_before = copy_image(foreground);
    composition first = compose(background, foreground, 180, cores);
    // A different position between the two equal calls would expose anything carried over from one
    // call to the next.
    composition other = compose(background, foreground, 20, cores);
    composition again = compose(background, foreground, 180, cores);
    EXPECT_TRUE(same_image(background, background_before));
    EXPECT_TRUE(same_image(foreground, foreground_before));
    EXPECT_TRUE(same_image(first.composite, again.composite));
    EXPECT_TRUE(same_image(first.preview, again.preview));
    // Guards the equality checks above, which would also pass if compose ignored the position.
    EXPECT_FALSE(same_image(first.composite, other.composite));
}

TEST(Compose, UnusableInputsGiveAnEmptyResult) {
    image_data colour = make_random_image(4, 4, 3, 71);
    image_data grey = make_random_image(4, 4, 1, 72);
    const image_data nothing{};
    // Each unusable image, one empty and one with a single channel, is tried in both roles beside
    // a usable one.
    const image_data* pairs[][2] = {
        {&nothing, &colour}, {&colour, &nothing}, {&grey, &colour}, {&colour, &grey}};
    for (auto& pair : pairs) {
        composition result = compose(*pair[0], *pair[1], 128, cores);
        EXPECT_EQ(result.composite.pixels, nullptr);
        EXPECT_EQ(result.preview.pixels, nullptr);
        EXPECT_EQ(result.composite.width, 0);
    }
}

// A background whose composite cannot be addressed by the resampler is refused
// before any block is touched.
TEST(Compose, ImpossiblySizedBackgroundIsRefused) {
    // Twelve bytes are enough for the 2 x 2 x 3 foreground, but the background claims 40000 *
    // 40000 * 3 = 4.8 billion. The refusal must therefore come from the dimensions alone, as
    // reading the claimed pixels would run off the array.
    uint8_t few_bytes[12] = {};
    const image_view claims_huge{40000, 40000, 3, few_bytes};
    const image_view foreground{2, 2, 3, few_bytes};
    composition result = compose(claims_huge, foreground, 256, cores);
    EXPECT_EQ(result.composite.pixels, nullptr);
    EXPECT_EQ(result.preview.pixels, nullptr);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
// With the address space capped, the composite's block cannot be had: compose
// reports an empty result instead of writing through a null pointer.
TEST(Compose, RunningOutOfMemoryGivesAnEmptyResult) {
    image_data background = allocate_image(8000, 8000, 3);  // 192 MB
    ASSERT_TRUE(has_image(background));
    std::memset(background.pixels, 128, image_byte_count(8000, 8000, 3));
    image_data foreground = make_filled_image(2, 2, 3, {255, 128, 128});

    // Cap the address space at what is mapped now plus half a background.
    composition result;
    // 96u << 20 is 100,663,296 bytes, too little for a second block of 192,000,000. The result is
    // declared outside the lambda so that it can be checked after the capped call has returned.
    if (!run_with_address_space_capped(
            96u << 20, [&] { result = compose(background, foreground, 256, cores); }))
        GTEST_SKIP() << "cannot cap the address space";

    EXPECT_EQ(result.composite.pixels, nullptr);
    EXPECT_EQ(result.preview.pixels, nullptr);
    release_composition(result);
    // With the cap lifted the block that was refused can be had.
    image_data copy = allocate_image(8000, 8000, 3);
    EXPECT_TRUE(has_image(copy));
}
#endif

}  // namespace
