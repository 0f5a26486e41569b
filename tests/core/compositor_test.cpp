// The compositor against the straightforward composition, byte for byte, and
// its rules: prepare when a map is set, nothing at the position already held,
// a failure returned as new once for a pair of maps.
#include "core/compositor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "io/platform/usable_cores.h"
#include "tests/reference/straightforward_composition.h"
#include "tests/support/address_space_cap.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Every usable core, as the window and the compose tool use them.
const int cores = usable_core_count();

const char* use_name(compositor_use use) {
    return use == compositor_use::slider ? "slider" : "few positions";
}

void expect_straightforward_bytes(const compositor& maps, const image_data& background,
                                  const image_data& foreground, int position) {
    composition expected = compose_straightforward(background, foreground, position);
    ASSERT_TRUE(has_image(expected.composite));
    EXPECT_EQ(first_difference(composite_of(maps).composite, expected.composite), "")
        << "position " << position;
    EXPECT_EQ(first_difference(composite_of(maps).preview, expected.preview), "")
        << "position " << position;
}

struct map_pair {
    int background_width, background_height, background_channels;
    int foreground_width, foreground_height, foreground_channels;
};

TEST(Compositor, EveryPositionGivesTheStraightforwardBytes) {
    // Equal sizes, the foreground enlarged, reduced on one axis and enlarged
    // on the other, a single row; both channel counts both ways.
    const map_pair pairs[] = {{33, 17, 3, 33, 17, 3},
                              {40, 40, 4, 20, 20, 3},
                              {51, 77, 3, 102, 23, 4},
                              {41, 1, 4, 7, 1, 4}};
    for (compositor_use use : {compositor_use::slider, compositor_use::few_positions}) {
        for (const map_pair& m : pairs) {
            SCOPED_TRACE(testing::Message()
                         << use_name(use) << " " << m.background_width << "x" << m.background_height
                         << "x" << m.background_channels << " under " << m.foreground_width << "x"
                         << m.foreground_height << "x" << m.foreground_channels);
            const image_data background =
                make_patterned_image(image_pattern::sphere, m.background_width, m.background_height,
                                     m.background_channels, 1);
            const image_data foreground =
                make_patterned_image(image_pattern::noise, m.foreground_width, m.foreground_height,
                                     m.foreground_channels, 2);
            compositor maps(use, cores);
            set_background(maps, background);
            set_foreground(maps, foreground);
            // Up and back down, so that the kept blocks are written over both ways.
            for (int position : {0, 1, 77, 128, 255, 256, 200, 3}) {
                const composite_update update = set_position(maps, position);
                ASSERT_TRUE(update.result.ok()) << update.result.reason;
                EXPECT_TRUE(update.changed);
                EXPECT_FALSE(update.new_failure);
                expect_straightforward_bytes(maps, background, foreground, position);
            }
        }
    }
}

TEST(Compositor, ThePositionHeldAlreadyChangesNothingUntilAMapIsSet) {
    const image_data background = make_random_image(30, 20, 3, 11);
    const image_data foreground = make_random_image(30, 20, 4, 12);
    compositor maps(compositor_use::slider, cores);
    set_background(maps, background);
    set_foreground(maps, foreground);
    ASSERT_TRUE(set_position(maps, 100).changed);
    const uint8_t* composite_block = composite_of(maps).composite.pixels;
    const uint8_t* preview_block = composite_of(maps).preview.pixels;
    const image_data held = copy_image(composite_of(maps).composite);

    const composite_update again = set_position(maps, 100);
    EXPECT_TRUE(again.result.ok());
    EXPECT_FALSE(again.changed);
    // The level of that position, set as a level, is the same composite.
    EXPECT_FALSE(set_level(maps, level_from_position(100)).changed);
    EXPECT_TRUE(same_image(composite_of(maps).composite, held));

    // New pixels in the same block: setting the map says so, and the same
    // position is composed again, into the blocks already held.
    std::memset(foreground.pixels, 200, 30 * 20 * 4);
    set_foreground(maps, foreground);
    const composite_update after_change = set_position(maps, 100);
    EXPECT_TRUE(after_change.changed);
    EXPECT_FALSE(same_image(composite_of(maps).composite, held));
    EXPECT_EQ(composite_of(maps).composite.pixels, composite_block);
    EXPECT_EQ(composite_of(maps).preview.pixels, preview_block);
    expect_straightforward_bytes(maps, background, foreground, 100);
}

// Moved, a compositor keeps its maps, what it prepared and its composite.
TEST(Compositor, MovesWithEverythingItHolds) {
    static_assert(!std::is_copy_constructible_v<compositor>);
    const image_data background = make_random_image(25, 14, 4, 15);
    const image_data foreground = make_random_image(10, 30, 3, 16);
    compositor first(compositor_use::slider, cores);
    set_background(first, background);
    set_foreground(first, foreground);
    ASSERT_TRUE(set_position(first, 64).changed);
    const uint8_t* composite_block = composite_of(first).composite.pixels;

    compositor moved = std::move(first);
    EXPECT_EQ(composite_of(moved).composite.pixels, composite_block);
    EXPECT_FALSE(set_position(moved, 64).changed);
    ASSERT_TRUE(set_position(moved, 65).changed);
    expect_straightforward_bytes(moved, background, foreground, 65);
}

// A composite taken out is the caller's: changing it changes nothing the
// compositor holds, and the same position is composed anew.
TEST(Compositor, ATakenCompositeIsTheCallersAndTheSamePositionIsMadeAgain) {
    const image_data background = make_random_image(27, 19, 3, 17);
    const image_data foreground = make_random_image(13, 22, 4, 18);
    compositor maps(compositor_use::few_positions, cores);
    set_background(maps, background);
    set_foreground(maps, foreground);
    ASSERT_TRUE(set_position(maps, 140).changed);
    const uint8_t* preview_block = composite_of(maps).preview.pixels;

    image_data taken = take_composite(maps);
    EXPECT_FALSE(has_image(composite_of(maps).composite));
    EXPECT_EQ(composite_of(maps).preview.pixels, preview_block);
    composition expected = compose_straightforward(background, foreground, 140);
    EXPECT_EQ(first_difference(taken, expected.composite), "");
    std::memset(taken.pixels, 0, image_byte_count(taken.width, taken.height, taken.channels));

    const composite_update again = set_position(maps, 140);
    ASSERT_TRUE(again.result.ok()) << again.result.reason;
    EXPECT_TRUE(again.changed);
    EXPECT_NE(composite_of(maps).composite.pixels, taken.pixels);
    expect_straightforward_bytes(maps, background, foreground, 140);
}

TEST(Compositor, NewMapsTakeTheirOwnGeometry) {
    const image_data small = make_random_image(20, 10, 3, 21);
    const image_data large = make_patterned_image(image_pattern::gradient, 30, 40, 4, 22);
    const image_data other = make_random_image(20, 10, 3, 23);
    compositor maps(compositor_use::slider, cores);
    set_background(maps, small);
    set_foreground(maps, small);
    ASSERT_TRUE(set_position(maps, 180).result.ok());
    expect_straightforward_bytes(maps, small, small, 180);

    set_background(maps, large);
    ASSERT_TRUE(set_position(maps, 180).changed);
    EXPECT_EQ(composite_of(maps).composite.width, 30);
    EXPECT_EQ(composite_of(maps).composite.height, 40);
    EXPECT_EQ(composite_of(maps).composite.channels, 4);
    expect_straightforward_bytes(maps, large, small, 180);

    set_background(maps, other);
    set_foreground(maps, large);
    ASSERT_TRUE(set_position(maps, 9).changed);
    expect_straightforward_bytes(maps, other, large, 9);
}

TEST(Compositor, AnyLevelGivesComposeAtLevelsBytes) {
    const image_data background = make_patterned_image(image_pattern::sphere, 45, 38, 3, 31);
    const image_data foreground = make_random_image(20, 50, 3, 32);
    for (compositor_use use : {compositor_use::slider, compositor_use::few_positions}) {
        SCOPED_TRACE(use_name(use));
        compositor maps(use, cores);
        set_background(maps, background);
        set_foreground(maps, foreground);
        for (float level : {0.3f, 0.0f, 0.999f, 0.3f}) {
            ASSERT_TRUE(set_level(maps, level).result.ok());
            composition expected = compose_at_level(background, foreground, level, cores);
            EXPECT_EQ(first_difference(composite_of(maps).composite, expected.composite), "")
                << level;
            EXPECT_EQ(first_difference(composite_of(maps).preview, expected.preview), "") << level;
        }
    }
}

// Maps that cannot be composed, whatever the memory: each failure is
// returned every time, as new only the first time for a pair of maps, and
// the composite held before is kept.
TEST(Compositor, AFailureIsNewOnceForAPairOfMapsAndKeepsTheComposite) {
    const image_data colour = make_random_image(12, 9, 3, 41);
    const image_data grey = make_random_image(12, 9, 2, 42);
    uint8_t few_bytes[12] = {};
    const image_view claims_huge{40000, 40000, 3, few_bytes};
    const struct {
        const char* name;
        image_view background;
        image_view foreground;
        result_code code;
    } cases[] = {
        {"no background", image_view{}, colour, result_code::invalid_request},
        {"no foreground", colour, image_view{}, result_code::invalid_request},
        {"two channels", grey, colour, result_code::unsupported_image},
        {"two-channel detail", colour, grey, result_code::unsupported_image},
        {"past 2 GiB", claims_huge, colour, result_code::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compositor maps(compositor_use::slider, cores);
        set_background(maps, colour);
        set_foreground(maps, colour);
        ASSERT_TRUE(set_position(maps, 50).result.ok());
        const image_data held = copy_image(composite_of(maps).composite);

        set_background(maps, c.background);
        set_foreground(maps, c.foreground);
        // A drag over maps that cannot be composed.
        for (int position : {50, 60, 70, 70}) {
            const composite_update update = set_position(maps, position);
            EXPECT_EQ(update.result.code, c.code) << position;
            EXPECT_FALSE(update.result.reason.empty());
            EXPECT_FALSE(update.changed);
            EXPECT_EQ(update.new_failure, position == 50) << position;
            EXPECT_TRUE(same_image(composite_of(maps).composite, held));
        }
        // Setting a map again makes the next failure new.
        set_foreground(maps, c.foreground);
        EXPECT_TRUE(set_position(maps, 80).new_failure);
        EXPECT_FALSE(set_position(maps, 90).new_failure);

        // Usable maps compose again.
        set_background(maps, colour);
        set_foreground(maps, colour);
        const composite_update back = set_position(maps, 90);
        EXPECT_TRUE(back.result.ok());
        EXPECT_TRUE(back.changed);
        expect_straightforward_bytes(maps, colour, colour, 90);
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
// With the address space capped, a large background cannot be prepared: the
// failure is out_of_memory, new once for the pair, and the composite of the
// maps before is kept. With the cap lifted the same pair composes.
TEST(Compositor, RunningOutOfMemoryIsNewOnceAndKeepsThePreviousComposite) {
    const image_data small = make_random_image(16, 16, 3, 51);
    const image_data large = allocate_image(8000, 8000, 3);  // 192 MB
    ASSERT_TRUE(has_image(large));
    std::memset(large.pixels, 128, image_byte_count(8000, 8000, 3));

    compositor maps(compositor_use::few_positions, cores);
    set_background(maps, small);
    set_foreground(maps, small);
    ASSERT_TRUE(set_position(maps, 128).result.ok());
    const image_data held = copy_image(composite_of(maps).composite);

    set_background(maps, large);
    composite_update updates[3];
    if (!run_with_address_space_capped(96u << 20, [&] {
            for (int i = 0; i < 3; ++i) updates[i] = set_position(maps, 100 + i);
        }))
        GTEST_SKIP() << "cannot cap the address space";

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(updates[i].result.code, result_code::out_of_memory);
        EXPECT_FALSE(updates[i].changed);
        EXPECT_EQ(updates[i].new_failure, i == 0);
    }
    EXPECT_TRUE(same_image(composite_of(maps).composite, held));

    const composite_update lifted = set_position(maps, 102);
    ASSERT_TRUE(lifted.result.ok()) << lifted.result.reason;
    EXPECT_TRUE(lifted.changed);
    EXPECT_EQ(composite_of(maps).composite.width, 8000);
    EXPECT_EQ(composite_of(maps).preview.width, PREVIEW_SIZE);
}
#endif

}  // namespace
