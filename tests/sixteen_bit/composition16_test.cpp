// The composition at every pairing of depths (background, foreground, output)
// against the plain one (the stb resizer at the working depth and the
// pixel-by-pixel blend), byte for byte: compose, the compositor with and
// without its kept rotation, on one and many threads, AVX2 on and off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/composition.h"
#include "core/compositor.h"
#include "core/green_channel.h"
#include "core/image_data.h"
#include "core/normal_blend.h"
#include "core/resampler.h"
#include "core/vector_extensions.h"
#include "tests/reference/straightforward_blend16.h"
#include "tests/reference/straightforward_composition.h"
#include "tests/sixteen_bit/images16.h"
#include "tests/support/kernel_paths.h"
#include "tests/support/test_images.h"

namespace {

using path = kernel_path;

// One thread and seven, each with and without AVX2; the samples must be the same on all four.
const path paths[] = {{1, true}, {1, false}, {7, true}, {7, false}};

enum class content { noise, smooth };

// A map of `depth` bits: noise, or a smooth sphere (whose neighbouring sums
// are close, so that rounding order shows).
image_data make_map(content kind, int width, int height, int channels, int depth, uint32_t seed) {
    if (depth == 8)
        return make_patterned_image(
            kind == content::noise ? image_pattern::noise : image_pattern::sphere, width, height,
            channels, seed);
    const image16_data wide =
        make_image16(width, height, channels,
                     kind == content::noise ? pattern16::noise : pattern16::smooth, seed);
    image_data map = allocate_image(width, height, channels, 16);
    std::memcpy(map.pixels, wide.samples.data(), wide.samples.size() * sizeof(uint16_t));
    return map;
}

// The composite takes the background's size and channels, so it is the foreground that gets
// fitted, and where both sizes agree no fitting takes place.
struct maps_case {
    int background_width;
    int background_height;
    int background_channels;
    int foreground_width;
    int foreground_height;
    int foreground_channels;
    content kind;
};

// Odd sizes, 3 and 4 channels both ways, the same size (no fitting) and
// fitting up and down, one case large enough to be split over threads.
const maps_case maps_cases[] = {
    {67, 45, 3, 67, 45, 3, content::noise},    {53, 61, 4, 53, 61, 3, content::smooth},
    {41, 37, 3, 90, 23, 4, content::noise},    {29, 71, 4, 13, 17, 4, content::smooth},
    {263, 131, 4, 101, 77, 3, content::noise}, {5, 3, 3, 5, 3, 4, content::smooth},
};

// The three depths are free of one another: the maps may differ, and the output may be narrower or
// wider than either of them.
struct depths {
    int background;
    int foreground;
    int output;
};

const depths every_pairing[] = {{8, 8, 8},  {8, 8, 16},  {8, 16, 8},  {8, 16, 16},
                                {16, 8, 8}, {16, 8, 16}, {16, 16, 8}, {16, 16, 16}};

std::string describe(const maps_case& c, const depths& d) {
    return std::to_string(c.background_width) + "x" + std::to_string(c.background_height) + "x" +
           std::to_string(c.background_channels) + " at " + std::to_string(d.background) +
           " bits under " + std::to_string(c.foreground_width) + "x" +
           std::to_string(c.foreground_height) + "x" + std::to_string(c.foreground_channels) +
           " at " + std::to_string(d.foreground) + ", " +
           (c.kind == content::noise ? "noise" : "smooth") + ", output " +
           std::to_string(d.output) + " bits";
}

// The ASSERT lines leave only this helper when they fail, not the calling test, so the caller goes
// on to its next route. The helper has to return void for them to compile.
void expect_same(const composition& got, const composition& expected, const char* route) {
    ASSERT_EQ(first_difference(got.composite, expected.composite), "") << route << " composite";
    ASSERT_EQ(first_difference(got.preview, expected.preview), "") << route << " preview";
    EXPECT_EQ(got.preview.depth, 8) << route;
}

// Position 0 leaves the renormalised base; 77 and 256 bring in the detail, so rounding is tried
// with and without it.
const int positions[] = {0, 77, 256};

// Builds the expected composition once for a pairing and position, then holds three routes to it
// on each path: compose, a compositor that keeps the rotation and one made for few positions. That
// is 6 map cases x 8 pairings x 4 paths x 3 positions = 576 rounds of three comparisons.
TEST(Composition16, EveryDepthPairingMatchesThePlainComposition) {
    kernel_path_guard guard;
    uint32_t seed = 1;
    for (const maps_case& c : maps_cases) {
        for (const depths& d : every_pairing) {
            SCOPED_TRACE(describe(c, d));
            const image_data background = make_map(c.kind, c.background_width, c.background_height,
                                                   c.background_channels, d.background, seed++);
            const image_data foreground =
                make_map(content::noise, c.foreground_width, c.foreground_height,
                         c.foreground_channels, d.foreground, seed++);
            // The plain composition is given no worker count and no AVX2 setting, so one result
            // for each position serves all four paths.
            std::vector<composition> expected;
            for (const int position : positions)
                expected.push_back(
                    compose_straightforward_at_depth(background, foreground, position, d.output));

            for (const path& p : paths) {
                SCOPED_TRACE(describe(p));
                allow_avx2(p.avx2);
                // Both compositors are made anew for each path, after the AVX2 setting, so that
                // nothing they keep comes from the loops of the path before.
                compositor slider(compositor_use::slider, p.workers);
                compositor few(compositor_use::few_positions, p.workers);
                for (compositor* maps : {&slider, &few}) {
                    set_background(*maps, background);
                    set_foreground(*maps, foreground);
                    set_output_depth(*maps, d.output);
                }
                for (size_t i = 0; i < std::size(positions); ++i) {
                    SCOPED_TRACE("position " + std::to_string(positions[i]));
                    ASSERT_TRUE(has_image(expected[i].composite));
                    expect_same(
                        compose(background, foreground, positions[i], p.workers, {}, d.output),
                        expected[i], "compose");
                    // The slider's first position stores the rotation on its
                    // way to the composite; the next ones blend from it.
                    ASSERT_TRUE(set_position(slider, positions[i]).result.ok());
                    // The right samples alone would not show that the rotation was kept, since a
                    // full blend gives the same ones; without this check the later positions might
                    // no longer exercise the blend from it.
                    EXPECT_TRUE(keeps_rotation(slider));
                    expect_same(composite_of(slider), expected[i], "slider compositor");
                    ASSERT_TRUE(set_position(few, positions[i]).result.ok());
                    expect_same(composite_of(few), expected[i], "few-positions compositor");
                }
            }
        }
    }
}

// Every route to the composite's samples, straight on the maps at the working
// depth (no resampling): the whole blend in place and into a composite of
// either depth, the kept rotation and the level on it, and the rotation kept
// on the way. Pixel counts that leave every tail of the vector loops, and one
// large enough for many bands.
TEST(Composition16, EveryBlendRouteMatchesThePixelByPixelBlend) {
    kernel_path_guard guard;
    // The pixel counts are 1, 21, 65, 31, 51967 and 52073, all odd, so a loop that takes an even
    // number of pixels at a time is left with a tail in each case. The channel pairs cover 3 and 4
    // on both sides.
    const struct {
        int width;
        int height;
        int base_channels;
        int detail_channels;
    } sizes[] = {{1, 1, 3, 3},  {7, 3, 4, 3},     {13, 5, 3, 4},
                 {31, 1, 4, 4}, {331, 157, 3, 4}, {301, 173, 4, 3}};
    uint32_t seed = 40;
    for (const auto& size : sizes) {
        // Base and detail share the working depth, as the blend takes one depth for both: the
        // detail goes in as bare pixels without a depth of its own.
        for (const int working : {8, 16}) {
            const image_data base = make_map(content::noise, size.width, size.height,
                                             size.base_channels, working, seed++);
            const image_data detail = make_map(content::noise, size.width, size.height,
                                               size.detail_channels, working, seed++);
            const size_t pixels = static_cast<size_t>(size.width) * size.height;
            for (const int output : {8, 16}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", channels "
                                                << size.base_channels << "/" << size.detail_channels
                                                << ", " << working << " to " << output << " bits");
                const float level = level_from_position(157);
                image_data expected =
                    allocate_image(size.width, size.height, size.base_channels, output);
                blend_normals_at_depths_straightforward(base, detail.pixels, size.detail_channels,
                                                        level, expected);
                for (const path& p : paths) {
                    SCOPED_TRACE(describe(p));
                    allow_avx2(p.avx2);
                    image_data into =
                        allocate_image(size.width, size.height, size.base_channels, output);
                    blend_normals_into(base, detail.pixels, size.detail_channels, level, into,
                                       p.workers);
                    ASSERT_EQ(first_difference(into, expected), "") << "blend_normals_into";
                    // In place the result goes into the base's own samples, which is possible only
                    // when output and working depth agree. A copy is blended, as the base is read
                    // again by the routes below and by the next path.
                    if (output == working) {
                        image_data in_place = copy_image(base);
                        blend_normals(in_place, detail.pixels, level, size.detail_channels,
                                      p.workers);
                        ASSERT_EQ(first_difference(in_place, expected), "") << "blend_normals";
                    }
                    // Three doubles for each pixel whatever the channels, which leaves no room for
                    // alpha: blend_rotated is therefore still given the base, while the detail is
                    // no longer passed.
                    std::vector<double> rotated(pixels * 3);
                    rotate_detail(base, detail.pixels, size.detail_channels, rotated.data(),
                                  p.workers);
                    image_data from_rotation =
                        allocate_image(size.width, size.height, size.base_channels, output);
                    blend_rotated(base, rotated.data(), level, from_rotation, p.workers);
                    ASSERT_EQ(first_difference(from_rotation, expected), "") << "blend_rotated";
                    // A buffer of its own, so that the rotation stored on the way can be compared
                    // with rotate_detail's; one shared buffer would hide a difference.
                    std::vector<double> rotated_once(pixels * 3);
                    image_data at_once =
                        allocate_image(size.width, size.height, size.base_channels, output);
                    rotate_and_blend(base, detail.pixels, size.detail_channels, level,
                                     rotated_once.data(), at_once, p.workers);
                    ASSERT_EQ(first_difference(at_once, expected), "") << "rotate_and_blend";
                    // Compared as exact doubles, with no tolerance: later positions are blended
                    // from such a buffer, and a difference in the last bit could move a truncated
                    // sample.
                    ASSERT_EQ(rotated_once, rotated) << "rotate_and_blend's rotation";
                }
            }
        }
    }
}

// One rotation kept for the maps serves every output depth; the default
// depth is the background's.
TEST(Composition16, TheKeptRotationServesBothOutputDepths) {
    for (const int background_depth : {8, 16}) {
        SCOPED_TRACE(std::to_string(background_depth) + "-bit background");
        const image_data background = make_map(content::smooth, 77, 51, 4, background_depth, 3);
        const image_data foreground = make_map(content::noise, 77, 51, 3, 16, 4);
        compositor maps(compositor_use::slider, 4);
        set_background(maps, background);
        set_foreground(maps, foreground);
        EXPECT_EQ(output_depth_of(maps), background_depth);
        // Position 30 is kept over the first three steps while the depth is set, then position and
        // depth move together, and last the position alone, so that each kind of change falls on
        // the kept rotation.
        const struct {
            int depth;
            int position;
        } steps[] = {{default_output_depth, 30}, {16, 30}, {8, 30}, {16, 200}, {8, 256}, {8, 0}};
        for (const auto& step : steps) {
            // The plain composition needs a real depth, so the default is resolved here in the way
            // the compositor is expected to resolve it.
            const int depth = step.depth == default_output_depth ? background_depth : step.depth;
            SCOPED_TRACE(std::to_string(depth) + " bits at " + std::to_string(step.position));
            set_output_depth(maps, step.depth);
            EXPECT_EQ(output_depth_of(maps), depth);
            const composite_update update = set_position(maps, step.position);
            ASSERT_TRUE(update.result.ok());
            // With a 16-bit background the first two steps name the same depth, once as the
            // default and once as 16, at the same position; the second is still expected to report
            // a change.
            EXPECT_TRUE(update.changed);
            expect_same(
                composite_of(maps),
                compose_straightforward_at_depth(background, foreground, step.position, depth),
                "slider compositor");
        }
        // 12 is neither 8 nor 16: the compositor answers 0 for its depth and refuses the next
        // position, while the composite from the last step, 8 bits at position 0, stays readable.
        set_output_depth(maps, 12);
        EXPECT_EQ(output_depth_of(maps), 0);
        const composite_update refused = set_position(maps, 10);
        EXPECT_EQ(refused.result.code, result_code::invalid_request);
        EXPECT_EQ(composite_of(maps).composite.depth, 8) << "the composite held is kept";
    }
}

// The 16-bit preview's plan is kept for the maps: when the vector loops
// allowed change under it, it is made again, with the same bytes.
TEST(Composition16, ThePreviewPlanFollowsTheVectorLoopsAllowed) {
    kernel_path_guard guard;
    const image_data background = make_map(content::noise, 401, 203, 3, 16, 21);
    const image_data foreground = make_map(content::smooth, 401, 203, 4, 8, 22);
    // Made once, outside the loop, since the plan it keeps from one pass to the next is what is
    // under test.
    compositor maps(compositor_use::slider, 3);
    set_background(maps, background);
    set_foreground(maps, foreground);
    // Goes off and on again, so the plan has to follow the setting in both directions.
    for (const bool avx2 : {true, false, true}) {
        SCOPED_TRACE(avx2 ? "AVX2 allowed" : "SSE2 only");
        allow_avx2(avx2);
        // The position alternates between 90 and 180, so each pass has a new composite to make and
        // not one already held.
        const int position = avx2 ? 90 : 180;
        ASSERT_TRUE(set_position(maps, position).result.ok());
        expect_same(composite_of(maps),
                    compose_straightforward_at_depth(background, foreground, position, 16),
                    "slider compositor");
    }
}

// The plain composition at 8 bits everywhere is the established 8-bit one.
TEST(Composition16, ThePlainCompositionAtEightBitsIsTheEightBitOne) {
    // The foreground is 30 x 50 under a 61 x 43 background, so the fitting of the detail is
    // compared as well as the blend.
    const image_data background = make_map(content::smooth, 61, 43, 4, 8, 5);
    const image_data foreground = make_map(content::noise, 30, 50, 3, 8, 6);
    for (const int position : {0, 128, 256}) {
        const composition expected = compose_straightforward(background, foreground, position);
        const composition got =
            compose_straightforward_at_depth(background, foreground, position, 8);
        EXPECT_EQ(first_difference(got.composite, expected.composite), "");
        EXPECT_EQ(first_difference(got.preview, expected.preview), "");
    }
}

struct worked_result {
    uint16_t base[3];
    uint16_t detail[3];
    int position;
    uint16_t expected[3];
};

// The worked one-pixel results, through the blend's vector loops (and their
// one-pixel tails): each row repeated over an image of odd width.
TEST(Composition16, TheBlendLoopsGiveTheWorkedResults) {
    kernel_path_guard guard;
    const worked_result worked[] = {
        {{32768, 32768, 65535}, {32768, 32768, 65535}, 0, {32767, 32767, 65534}},
        {{32768, 32768, 65535}, {32768, 32768, 65535}, 256, {32768, 32768, 65534}},
        {{32768, 32768, 65535}, {65535, 32768, 32768}, 128, {47421, 32768, 62075}},
        {{32768, 32768, 65535}, {65535, 32768, 32768}, 256, {55937, 32768, 55937}},
        {{51400, 32768, 51400}, {51400, 32768, 51400}, 128, {61256, 32768, 48956}},
        {{15420, 15420, 56540}, {51400, 32768, 51400}, 256, {25743, 17051, 60648}},
        {{0, 0, 0}, {32768, 32768, 65535}, 0, {13849, 13849, 13849}},
    };
    // A loop taking 2 pixels at a time leaves 1 of the 19 over, and one taking 4 or 8 leaves 3, so
    // the tail is reached as well.
    const int width = 19;
    for (const bool avx2 : {true, false}) {
        allow_avx2(avx2);
        // In the first row 32768 decodes to 2^-16, not 0, and position 0 only renormalises the
        // base: (1 + 2^-16) / 2 * 65535 = 32767.99999 truncates to 32767, and z, just under 1
        // after the division by the length, falls to 65534. A flat pixel thus does not come back
        // as it went in, and rounding in place of truncation would fail here.
        for (const worked_result& w : worked) {
            SCOPED_TRACE(testing::Message()
                         << "base " << w.base[0] << "," << w.base[1] << "," << w.base[2]
                         << " position " << w.position << (avx2 ? ", AVX2" : ", SSE2"));
            // Allocated anew for each row, because the in-place blend overwrites the base.
            image_data base = allocate_image(width, 1, 3, 16);
            image_data detail = allocate_image(width, 1, 3, 16);
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) {
                    samples16(base)[x * 3 + k] = w.base[k];
                    samples16(detail)[x * 3 + k] = w.detail[k];
                }
            image_data composite = allocate_image(width, 1, 3, 16);
            // This has to come first: the in-place blend that follows replaces the base's samples
            // with the result.
            blend_normals_into(base, detail.pixels, 3, level_from_position(w.position), composite,
                               1);
            blend_normals(base, detail.pixels, level_from_position(w.position), 3, 1);
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(samples16(composite)[x * 3 + k], w.expected[k]) << "pixel " << x;
                    ASSERT_EQ(samples16(base)[x * 3 + k], w.expected[k]) << "in place, pixel " << x;
                }
        }
    }
}

// The alpha of a 4-channel background goes to the output depth with its
// meaning kept: 8 to 16 bits as a * 257, 16 to 8 as (a * 255 + 32767) / 65535.
TEST(Composition16, AlphaChangesDepthByItsRule) {
    const int width = 13;
    // Two of the pairs lie on the edge of the rounding: 128 gives (32640 + 32767) / 65535 = 0, and
    // 129 gives (32895 + 32767) / 65535 = 1. 32896 is 128 * 257 and returns to 128. At an
    // unchanged depth the alpha passes as it is, as 1234 does.
    const struct {
        int in_depth;
        uint32_t alpha;
        int out_depth;
        uint32_t expected;
    } cases[] = {{8, 0, 16, 0},        {8, 1, 16, 257}, {8, 255, 16, 65535}, {16, 0, 8, 0},
                 {16, 128, 8, 0},      {16, 129, 8, 1}, {16, 32896, 8, 128}, {16, 65535, 8, 255},
                 {16, 1234, 16, 1234}, {8, 77, 8, 77}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.alpha << " at " << c.in_depth << " bits to " << c.out_depth);
        image_data base = allocate_image(width, 1, 4, c.in_depth);
        const image_data detail = make_map(content::noise, width, 1, 3, c.in_depth, 9);
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 4; ++k) {
                // The alpha is given in the base's own depth and written as it is; the colour
                // samples are byte values, scaled by 257 for a 16-bit base, so 200 becomes 51400.
                const uint32_t value =
                    k == 3 ? c.alpha : (k == 2 ? 200u : 128u) * (c.in_depth == 16 ? 257u : 1u);
                if (c.in_depth == 16)
                    samples16(base)[x * 4 + k] = static_cast<uint16_t>(value);
                else
                    base.pixels[x * 4 + k] = static_cast<uint8_t>(value);
            }
        image_data composite = allocate_image(width, 1, 4, c.out_depth);
        blend_normals_into(base, detail.pixels, 3, 0.5f, composite, 3);
        for (int x = 0; x < width; ++x) {
            const uint32_t alpha =
                c.out_depth == 16 ? samples16(composite)[x * 4 + 3] : composite.pixels[x * 4 + 3];
            ASSERT_EQ(alpha, c.expected) << "pixel " << x;
        }
    }
}

// The blend refuses records that do not fit: a composite in the base's own
// block at another depth, another size, or an unknown depth.
TEST(Composition16, TheBlendRefusesRecordsThatDoNotFit) {
    image_data base = make_map(content::noise, 9, 7, 3, 16, 11);
    const image_data before = copy_image(base);
    const image_data detail = make_map(content::noise, 9, 7, 3, 16, 12);
    image_data same_block{9, 7, 3, base.pixels, 8};
    blend_normals_into(base, detail.pixels, 3, 1.0f, same_block, 1);
    same_block.pixels = nullptr;  // not its own block
    EXPECT_EQ(first_difference(base, before), "");
    image_data other_size = allocate_image(9, 6, 3, 16);
    // Cleared so that a write would show; only the first sample is looked at afterwards.
    std::memset(other_size.pixels, 0, image_byte_count(9, 6, 3, 16));
    blend_normals_into(base, detail.pixels, 3, 1.0f, other_size, 1);
    EXPECT_EQ(samples16(other_size)[0], 0);
    EXPECT_TRUE(compose(base, detail, 100, 1, {}, 12).composite.pixels == nullptr);
    // A view over the 16-bit block that claims 12 bits; the output depth is left to its default,
    // so the map's own depth is what has to be refused.
    const image_view unknown_depth{9, 7, 3, base.pixels, 12};
    EXPECT_TRUE(compose(unknown_depth, detail, 100, 1).composite.pixels == nullptr);
}

// The compositor counts the blocks it would make in bytes: a 16-bit map, or an
// 8-bit one composed at 16 bits, passes 2 GiB at half the 8-bit size. (The
// maps claim sizes their pixels do not have: they are refused before any is
// read.)
TEST(Composition16, TheCompositeLimitCountsBytes) {
    uint8_t few[16] = {};
    const image_data colour = make_map(content::noise, 4, 4, 3, 8, 13);
    // 20000 x 20000 x 3 is 1.2e9 samples: under 2 GiB (2147483648) at 8 bits, but 2.4e9 bytes at
    // 16. 17000 x 17000 x 4 is 1.156e9, which would fit as an 8-bit composite; the third case must
    // be refused all the same, its 16-bit background taking 2.312e9 bytes.
    const struct {
        const char* name;
        image_view background;
        int output_depth;
    } cases[] = {
        {"16-bit background", image_view{20000, 20000, 3, few, 16}, default_output_depth},
        {"8-bit background at 16 bits", image_view{20000, 20000, 3, few, 8}, 16},
        {"16-bit 4-channel background at 8 bits", image_view{17000, 17000, 4, few, 16}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compositor maps(compositor_use::few_positions, 2);
        set_background(maps, c.background);
        set_foreground(maps, colour);
        set_output_depth(maps, c.output_depth);
        EXPECT_EQ(set_position(maps, 10).result.code, result_code::too_large);
    }
}

TEST(Composition16, GreenInvertsAtSixteenBits) {
    image_data image = make_map(content::noise, 5, 3, 4, 16, 14);
    const image_data before = copy_image(image);
    invert_green(image);
    for (size_t i = 0; i < 15; ++i)
        for (size_t k = 0; k < 4; ++k) {
            const uint16_t was = samples16(before)[i * 4 + k];
            // The subtraction is done in int, so it stays within 0 to 65535 with no wrap; alpha,
            // at k = 3, has to come through unchanged like red and blue.
            EXPECT_EQ(samples16(image)[i * 4 + k], k == 1 ? 65535 - was : was);
        }
}

TEST(Composition16, DepthConversionTakesTheHighByteAndMultipliesBy257) {
    image_data wide = allocate_image(3, 1, 3, 16);
    // Several values sit beside the edge of a byte: 255 has a high byte of 0 where rounding would
    // give 1, as (255 * 255 + 32767) / 65535 does. Alpha and previews round in that way, while
    // this conversion cuts off.
    const uint16_t samples[9] = {0, 255, 256, 32767, 32768, 33023, 65280, 65534, 65535};
    std::memcpy(wide.pixels, samples, sizeof samples);
    image_data narrow = allocate_image(3, 1, 3, 8);
    ASSERT_TRUE(convert_depth_onto(wide, narrow));
    const uint8_t high_bytes[9] = {0, 0, 1, 127, 128, 128, 255, 255, 255};
    EXPECT_EQ(std::memcmp(narrow.pixels, high_bytes, 9), 0);
    image_data back = allocate_image(3, 1, 3, 16);
    ASSERT_TRUE(convert_depth_onto(narrow, back));
    // The way back does not restore the first samples: 32767 became 127 and returns as 127 * 257 =
    // 32639.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(samples16(back)[i], high_bytes[i] * 257);
    image_data other = allocate_image(2, 1, 3, 16);
    EXPECT_FALSE(convert_depth_onto(wide, other));
}

// A 16-bit map's preview is its 16-bit resample, each sample narrowed with
// rounding, 8 bits a sample for the window.
TEST(Composition16, ThePreviewOfASixteenBitMapIsNarrowedFromItsSixteenBitResample) {
    const image_data map = make_map(content::smooth, 500, 300, 3, 16, 15);
    const image_data preview = make_preview(map, 3);
    ASSERT_TRUE(has_image(preview));
    EXPECT_EQ(preview.depth, 8);
    // The reference composes a preview the plain way; here the same steps
    // with the core's resampler at 16 bits and the rounding written out.
    image_data wide = make_resampled(map, preview.width, preview.height, 1);
    ASSERT_EQ(wide.depth, 16);
    const size_t count = image_byte_count(preview.width, preview.height, 3);
    for (size_t i = 0; i < count; ++i) {
        // The preview holds red and blue in swapped places: samples 3, 4 and 5 of the resample are
        // looked up at 5, 4 and 3. Green stays put.
        const size_t swapped = i % 3 == 1 ? i : i - i % 3 + (2 - i % 3);
        // The sum stays within 32 bits, at most 65535 * 255 + 32767 = 16744192. Adding 32767, half
        // the divisor rounded down, makes the division round to the nearest.
        ASSERT_EQ(preview.pixels[swapped], (samples16(wide)[i] * 255u + 32767u) / 65535u) << i;
    }
}

}  // namespace
