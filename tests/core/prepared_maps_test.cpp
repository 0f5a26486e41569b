// Composing from prepared maps (kept between slider moves) against the plain
// composition, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/composition.h"
#include "core/vector_extensions.h"
#include "io/platform/usable_cores.h"
#include "tests/reference/straightforward_composition.h"
#include "tests/support/address_space_cap.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Allows AVX2 again when a test ends, including when a failed ASSERT returns early. It sets the
// switch to true whatever it was before.
struct default_paths_guard {
    ~default_paths_guard() { allow_avx2(true); }
};

// Every usable core, as the window and the compose tool use them.
const int cores = usable_core_count();

// compose_prepared_at_level at a slider position.
bool compose_prepared_at(prepared_maps& kept, int position, int workers, composition& result) {
    return compose_prepared_at_level(kept, level_from_position(position), workers, result);
}

// Sizes, channel counts and patterns of one background and foreground. The composition takes its
// size and channels from the background, and the foreground is scaled to fit.
struct map_pair {
    int background_width, background_height, background_channels;
    int foreground_width, foreground_height, foreground_channels;
    image_pattern background_pattern, foreground_pattern;
};

// Gives text such as "64x64x3 ... under 32x32x4 ..." for the trace, so that a failure names the
// pair it came from.
std::string describe(const map_pair& m) {
    return std::to_string(m.background_width) + "x" + std::to_string(m.background_height) + "x" +
           std::to_string(m.background_channels) + " " + pattern_name(m.background_pattern) +
           " under " + std::to_string(m.foreground_width) + "x" +
           std::to_string(m.foreground_height) + "x" + std::to_string(m.foreground_channels) + " " +
           pattern_name(m.foreground_pattern);
}

// Every geometry the composition meets: equal sizes, the foreground enlarged,
// reduced, enlarged on one axis and reduced on the other, single pixels and
// single rows, odd sizes, both channel counts both ways.
const map_pair map_pairs[] = {
    {1, 1, 3, 1, 1, 3, image_pattern::noise, image_pattern::noise},
    {1, 1, 4, 5, 3, 3, image_pattern::noise, image_pattern::noise},
    {1, 37, 3, 1, 37, 4, image_pattern::gradient, image_pattern::noise},
    {41, 1, 4, 7, 1, 3, image_pattern::noise, image_pattern::gradient},
    {33, 17, 3, 33, 17, 3, image_pattern::sphere, image_pattern::noise},
    {64, 64, 3, 32, 32, 4, image_pattern::sphere, image_pattern::gradient},
    {51, 77, 4, 102, 23, 3, image_pattern::gradient, image_pattern::sphere},
    {77, 51, 4, 20, 200, 4, image_pattern::noise, image_pattern::sphere},
    {400, 260, 3, 397, 263, 4, image_pattern::sphere, image_pattern::noise},
    {385, 383, 4, 385, 383, 3, image_pattern::noise, image_pattern::noise},
};

// For each pair of maps, two sets are prepared, one keeping the rotation and one not, and both are
// compared with a composition made from scratch at the same position.
TEST(PreparedMaps, EveryPositionGivesTheStraightforwardBytes) {
    default_paths_guard restore;
    for (const map_pair& m : map_pairs) {
        SCOPED_TRACE(describe(m));
        const image_data background =
            make_patterned_image(m.background_pattern, m.background_width, m.background_height,
                                 m.background_channels, 11);
        const image_data foreground =
            make_patterned_image(m.foreground_pattern, m.foreground_width, m.foreground_height,
                                 m.foreground_channels, 12);
        // With and without the kept rotation, each with its own reused result.
        prepared_maps kept[2];
        // Each result lives through the whole run of positions, so stale bytes from an earlier
        // position would show up as a difference.
        composition results[2];
        for (int k = 0; k < 2; ++k) {
            const bool keep_rotation = k == 0;
            ASSERT_TRUE(prepare_maps(background, foreground, keep_rotation, cores, kept[k]));
            // A null rotated_detail is how prepared maps show that no rotation is kept, so this
            // confirms that the two sets really differ.
            EXPECT_EQ(kept[k].rotated_detail != nullptr, keep_rotation);
        }
        // Every position up, then every sixteenth back down, so that reused
        // blocks are written over in both directions.
        const bool small = m.background_width * m.background_height < 1000;
        for (int step = 0; step <= 2 * SLIDER_MAX_POSITION; step += 1) {
            // Folds the steps into an up-and-down run: ten steps past the maximum is the position
            // ten below it.
            const int position =
                step <= SLIDER_MAX_POSITION ? step : 2 * SLIDER_MAX_POSITION - step;
            // Small pairs take each position on the way up and multiples of 16 on the way down.
            // Larger ones take multiples of 37 and the maximum in both directions, since a
            // straightforward composition is made for each position tried.
            const bool wanted = small ? step <= SLIDER_MAX_POSITION || position % 16 == 0
                                      : position % 37 == 0 || position == SLIDER_MAX_POSITION;
            if (!wanted) continue;
            // Made once per position and used for both sets, as keeping the rotation must not
            // affect the bytes.
            composition expected = compose_straightforward(background, foreground, position);
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE(k == 0 ? "rotation kept" : "rotation not kept");
                ASSERT_TRUE(compose_prepared_at(kept[k], position, cores, results[k]));
                ASSERT_EQ(first_difference(results[k].composite, expected.composite), "")
                    << "position " << position;
                ASSERT_EQ(first_difference(results[k].preview, expected.preview), "")
                    << "position " << position;
            }
        }
    }
}

// Both background sides are odd, so neither a row nor the whole image divides evenly into vectors
// of an even number of pixels. The foreground is enlarged across and reduced down. One expected
// composition serves the 4 * 2 = 8 combinations of workers and AVX2 setting.
TEST(PreparedMaps, ThreadsAndVectorWidthsGiveTheSameBytes) {
    default_paths_guard restore;
    const image_data background = make_patterned_image(image_pattern::sphere, 1031, 517, 4, 3);
    const image_data foreground = make_patterned_image(image_pattern::noise, 700, 900, 3, 4);
    composition expected = compose_straightforward(background, foreground, 173);
    for (int workers : {1, 2, 5, 16}) {
        for (bool avx2 : {true, false}) {
            // The setting must be in place before prepare_maps, so that preparing, composing from
            // the kept maps and the plain compose all run under it.
            allow_avx2(avx2);
            SCOPED_TRACE(testing::Message() << workers << " threads, AVX2 " << avx2_in_use());
            // Fresh maps and a fresh result for each combination, so nothing computed under
            // another setting is carried over.
            prepared_maps kept;
            ASSERT_TRUE(prepare_maps(background, foreground, true, workers, kept));
            composition result;
            ASSERT_TRUE(compose_prepared_at(kept, 173, workers, result));
            EXPECT_EQ(first_difference(result.composite, expected.composite), "");
            EXPECT_EQ(first_difference(result.preview, expected.preview), "");
            // The one-call route has to match as well, which ties compose to the prepared route
            // and not just to the straightforward one.
            composition once = compose(background, foreground, 173, workers);
            EXPECT_EQ(first_difference(once.composite, expected.composite), "");
            EXPECT_EQ(first_difference(once.preview, expected.preview), "");
        }
    }
}

// A 2048x2048 background with the foreground doubled on both axes. The same maps and result serve
// both ends of the slider and one position between, so the later two compositions write over used
// blocks.
TEST(PreparedMaps, ALargePairGivesTheStraightforwardBytes) {
    const image_data background = make_patterned_image(image_pattern::sphere, 2048, 2048, 3, 5);
    const image_data foreground = make_patterned_image(image_pattern::noise, 1024, 1024, 4, 6);
    prepared_maps kept;
    ASSERT_TRUE(prepare_maps(background, foreground, true, cores, kept));
    composition result;
    for (int position : {0, 97, 256}) {
        ASSERT_TRUE(compose_prepared_at(kept, position, cores, result));
        composition expected = compose_straightforward(background, foreground, position);
        EXPECT_EQ(first_difference(result.composite, expected.composite), "") << position;
        EXPECT_EQ(first_difference(result.preview, expected.preview), "") << position;
    }
}

// Equal addresses after the second composition show that the blocks were written over and not
// allocated again. The geometry then changes from 20x10x3 to 30x40x4, or from 600 to 4800 bytes,
// which the old blocks cannot hold.
TEST(PreparedMaps, BlocksOfAnotherSizeAreReplacedAndOfTheRightSizeReused) {
    const image_data small = make_random_image(20, 10, 3, 1);
    const image_data large = make_random_image(30, 40, 4, 2);
    prepared_maps kept;
    composition result;
    ASSERT_TRUE(prepare_maps(small, small, true, cores, kept));
    ASSERT_TRUE(compose_prepared_at(kept, 100, cores, result));
    // The addresses are noted before the second composition, so that they can be compared with
    // those it leaves.
    const uint8_t* composite_block = result.composite.pixels;
    const uint8_t* preview_block = result.preview.pixels;
    ASSERT_TRUE(compose_prepared_at(kept, 200, cores, result));
    EXPECT_EQ(result.composite.pixels, composite_block);
    EXPECT_EQ(result.preview.pixels, preview_block);

    // New maps of another size and channel count: the result takes their geometry.
    ASSERT_TRUE(prepare_maps(large, small, true, cores, kept));
    // The result still holds the blocks of the smaller maps here, and the composition has to
    // replace them.
    ASSERT_TRUE(compose_prepared_at(kept, 200, cores, result));
    EXPECT_EQ(result.composite.width, 30);
    EXPECT_EQ(result.composite.height, 40);
    EXPECT_EQ(result.composite.channels, 4);
    EXPECT_EQ(result.preview.channels, 4);
    // Matching geometry alone would not show that the new blocks were filled, so the bytes are
    // compared too.
    composition expected = compose_straightforward(large, small, 200);
    EXPECT_EQ(first_difference(result.composite, expected.composite), "");
    EXPECT_EQ(first_difference(result.preview, expected.preview), "");
}

// An empty background, a one-channel foreground and a one-channel background are each refused, so
// either side can stop the preparation.
TEST(PreparedMaps, UnusableMapsPrepareNothing) {
    const image_data usable = make_random_image(8, 8, 3, 1);
    const image_data grey = make_random_image(8, 8, 1, 2);
    const image_data empty;
    prepared_maps kept;
    EXPECT_FALSE(prepare_maps(empty, usable, true, cores, kept));
    EXPECT_FALSE(prepare_maps(usable, grey, true, cores, kept));
    EXPECT_FALSE(prepare_maps(grey, usable, true, cores, kept));
    // After three refusals the maps must still be empty, with neither a softened background nor a
    // rotation left behind.
    EXPECT_EQ(kept.softened_background.pixels, nullptr);
    EXPECT_EQ(kept.rotated_detail, nullptr);
    composition result;
    // Composing from maps that were not prepared reports failure and allocates no composite.
    EXPECT_FALSE(compose_prepared_at(kept, 128, cores, result));
    EXPECT_EQ(result.composite.pixels, nullptr);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
// With the address space capped below what the kept rotation needs, the maps
// are still prepared and every position composes, with the same bytes.
TEST(PreparedMaps, WithoutMemoryForTheRotationTheFullBlendGivesTheSameBytes) {
    default_paths_guard restore;
    // Both images are made before the cap applies, so the capped part covers just preparing and
    // composing.
    const image_data background = make_patterned_image(image_pattern::sphere, 2500, 2500, 3, 8);
    const image_data foreground = make_patterned_image(image_pattern::noise, 2500, 2500, 3, 9);

    // Room for the softened copy and the composite (19 MB each) and the
    // preview's working memory, not for the rotation (150 MB, more than the
    // allocator keeps free in its heap).
    prepared_maps kept;
    composition result;
    // The outcomes go into flags that are checked once the capped call is over. An ASSERT inside
    // the lambda would leave the lambda alone, and building its message could itself need memory.
    bool prepared = false;
    bool composed = false;
    // 100u << 20 is 104,857,600 bytes. The rotation takes three doubles for each pixel, 2500 *
    // 2500 * 24 = 150,000,000 bytes, while a three-channel image takes 18,750,000.
    if (!run_with_address_space_capped(100u << 20, [&] {
            // One thread: no thread stacks to map while capped.
            prepared = prepare_maps(background, foreground, true, 1, kept);
            // The && skips the composition when preparing failed, so composed stays false and the
            // checks below stop at prepared first.
            composed = prepared && compose_prepared_at(kept, 200, 1, result);
        }))
        GTEST_SKIP() << "cannot cap the address space";

    ASSERT_TRUE(prepared);
    // Preparing succeeded although the rotation is null, so a missing rotation is a valid state
    // that compose_prepared_at_level has to handle by blending in full.
    EXPECT_EQ(kept.rotated_detail, nullptr);
    ASSERT_TRUE(composed);
    // The expected composition is made after the capped call, so its own memory needs do not count
    // against the cap.
    composition expected = compose_straightforward(background, foreground, 200);
    EXPECT_EQ(first_difference(result.composite, expected.composite), "");
    EXPECT_EQ(first_difference(result.preview, expected.preview), "");
}
#endif

}  // namespace
