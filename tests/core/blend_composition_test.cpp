// The composition with blend options (methods, a mask, wrapped edges, a
// repeated detail) against the plain composition from the stb resizer and the
// one-pixel methods, and the compositor's option changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/blend_options.h"
#include "core/composition.h"
#include "core/compositor.h"
#include "core/resampler.h"
#include "tests/reference/stb_resampler_reference.h"
#include "tests/reference/straightforward_methods.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

struct size2 {
    int width;
    int height;
};

struct options_case {
    size2 background;
    int background_channels;
    size2 foreground;
    int foreground_channels;
    size2 mask;  // 0 x 0: none
    int mask_channels;
    bool tile;
    int repeat;
};

std::string describe(const options_case& c) {
    auto size = [](size2 s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
    return "background " + size(c.background) + "/" + std::to_string(c.background_channels) +
           ", foreground " + size(c.foreground) + "/" + std::to_string(c.foreground_channels) +
           ", mask " + size(c.mask) + "/" + std::to_string(c.mask_channels) +
           (c.tile ? ", tiled" : "") + ", repeat " + std::to_string(c.repeat);
}

// Sizes the same and different, masks of the background's size and of
// others, the edges clamped and wrapped, and repeats dividing the sides and
// not, on square and wide backgrounds with square and wide details.
const options_case options_cases[] = {
    {{48, 40}, 3, {48, 40}, 3, {0, 0}, 0, false, 0},
    {{48, 40}, 4, {30, 50}, 3, {48, 40}, 1, false, 0},
    {{48, 40}, 3, {30, 50}, 4, {17, 23}, 3, true, 0},
    {{64, 32}, 3, {64, 32}, 4, {0, 0}, 0, true, 0},
    {{64, 64}, 3, {16, 16}, 3, {0, 0}, 0, false, 4},   // 4 divides 64: tiles of 16 x 16
    {{64, 32}, 4, {16, 16}, 3, {32, 16}, 1, true, 4},  // wide base, square tiles
    {{50, 30}, 3, {20, 12}, 4, {0, 0}, 0, false, 3},   // 3 divides neither side
    {{50, 30}, 3, {12, 20}, 3, {50, 30}, 2, true, 7},  // tall detail, tiles 7 x 12
    {{40, 40}, 4, {40, 20}, 4, {0, 0}, 0, true, 1},    // one wide tile, the rest repeated
    {{33, 21}, 3, {8, 8}, 3, {5, 5}, 4, false, 64},    // tiles of 1 x 1
};

TEST(ComposeWithOptions, MatchesThePlainComposition) {
    uint32_t seed = 21;
    for (const options_case& c : options_cases) {
        SCOPED_TRACE(describe(c));
        const image_data background =
            make_patterned_image(image_pattern::sphere, c.background.width, c.background.height,
                                 c.background_channels, seed++);
        const image_data foreground = make_random_image(c.foreground.width, c.foreground.height,
                                                        c.foreground_channels, seed++);
        const image_data mask =
            c.mask_channels == 0
                ? image_data{}
                : make_random_image(c.mask.width, c.mask.height, c.mask_channels, seed++);
        for (const blend_method method : all_blend_methods) {
            blend_options options;
            options.method = method;
            options.mask = mask;
            options.tile = c.tile;
            options.detail_repeat = c.repeat;
            for (const int position : {0, 128, 256, 700}) {
                SCOPED_TRACE(std::string(blend_method_name(method)) + " at position " +
                             std::to_string(position));
                const composition expected = compose_with_options_straightforward(
                    background, foreground, level_from_position(position), options);
                ASSERT_TRUE(has_image(expected.composite));
                for (const int workers : {1, 8}) {
                    const composition got =
                        compose(background, foreground, position, workers, options);
                    ASSERT_EQ(first_difference(got.composite, expected.composite), "");
                    ASSERT_EQ(first_difference(got.preview, expected.preview), "");
                }
            }
        }
    }
}

// A mask all 255 changes no byte; all 0 leaves the renormalised base, the
// composite at level 0; a mask of another size is resampled to the
// background's (in the case above, against the plain path).
TEST(ComposeWithOptions, FullAndEmptyMasks) {
    const image_data background = make_patterned_image(image_pattern::sphere, 57, 41, 4, 1);
    const image_data foreground = make_random_image(57, 41, 3, 2);
    for (const size2 mask_size : {size2{57, 41}, size2{20, 90}}) {
        const image_data full = make_filled_image(mask_size.width, mask_size.height, 1, {255});
        const image_data empty = make_filled_image(mask_size.width, mask_size.height, 3, {0, 9, 9});
        for (const blend_method method : all_blend_methods) {
            SCOPED_TRACE(std::string(blend_method_name(method)) + ", mask " +
                         std::to_string(mask_size.width));
            blend_options plain;
            plain.method = method;
            blend_options masked = plain;
            masked.mask = full;
            for (const int position : {64, 256, 1024}) {
                const composition without = compose(background, foreground, position, 4, plain);
                const composition with = compose(background, foreground, position, 4, masked);
                ASSERT_EQ(first_difference(with.composite, without.composite), "");
            }
            masked.mask = empty;
            const composition base_only = compose(background, foreground, 0, 4);
            const composition emptied = compose(background, foreground, 512, 4, masked);
            ASSERT_EQ(first_difference(emptied.composite, base_only.composite), "");
        }
    }
    // Today's bytes: the default options are the composition without options.
    const composition today = compose(background, foreground, 200, 2);
    blend_options full_mask;
    const image_data full = make_filled_image(57, 41, 2, {255, 0});
    full_mask.mask = full;
    EXPECT_EQ(first_difference(compose(background, foreground, 200, 2, full_mask).composite,
                               today.composite),
              "");
}

TEST(ComposeWithOptions, UnusableOptionsGiveNoComposite) {
    const image_data background = make_random_image(16, 16, 3, 1);
    const image_data foreground = make_random_image(16, 16, 3, 2);
    const image_data five_channels = make_random_image(16, 16, 5, 3);
    blend_options options;
    options.detail_repeat = 65;
    EXPECT_FALSE(has_image(compose(background, foreground, 256, 1, options).composite));
    options.detail_repeat = -1;
    EXPECT_FALSE(has_image(compose(background, foreground, 256, 1, options).composite));
    options = {};
    options.mask = five_channels;
    EXPECT_FALSE(has_image(compose(background, foreground, 256, 1, options).composite));
    options = {};
    options.method = static_cast<blend_method>(17);
    EXPECT_FALSE(has_image(compose(background, foreground, 256, 1, options).composite));
}

TEST(DetailRepeat, TileSizesFollowTheRule) {
    struct tile_case {
        int background_width, foreground_width, foreground_height, repeat, width, height;
    };
    // w' = max(1, (W + N/2) / N), h' = max(1, (w' Hf + Wf/2) / Wf).
    const tile_case cases[] = {
        {2048, 512, 512, 4, 512, 512},  // the measured case: circles stay circles
        {2048, 512, 1024, 4, 512, 1024},
        {100, 30, 20, 3, 33, 22},  // (100 + 1) / 3 = 33, (660 + 15) / 30 = 22
        {50, 20, 12, 3, 17, 10},   // (50 + 1) / 3 = 17, (204 + 10) / 20 = 10
        {10, 1000, 1, 64, 1, 1},   // both below one pixel
        {64, 7, 3, 1, 64, 27},     // (192 + 3) / 7 = 27
    };
    for (const tile_case& c : cases) {
        const preview_extent tile = detail_tile_extent(c.background_width, c.foreground_width,
                                                       c.foreground_height, c.repeat);
        EXPECT_EQ(tile.width, c.width) << c.background_width << " / " << c.repeat;
        EXPECT_EQ(tile.height, c.height) << c.background_width << " / " << c.repeat;
    }
    EXPECT_EQ(detail_tile_extent(64, 16, 16, 0).width, 0);
}

// A detail whose tile keeps its own size is laid as it is, copy after copy:
// the composite is that of the detail tiled by hand, with no resampling.
TEST(DetailRepeat, ADetailOfTheTileSizeIsCopiedAcrossTheBase) {
    const image_data background = make_patterned_image(image_pattern::sphere, 256, 128, 3, 4);
    const image_data foreground = make_random_image(64, 64, 4, 5);
    image_data tiled = allocate_image(256, 128, 4);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x)
            std::memcpy(tiled.pixels + (y * 256 + x) * 4,
                        foreground.pixels + ((y % 64) * 64 + x % 64) * 4, 4);
    for (const blend_method method : all_blend_methods) {
        blend_options options;
        options.method = method;
        options.detail_repeat = 4;
        blend_options stretched;
        stretched.method = method;
        EXPECT_EQ(first_difference(compose(background, foreground, 256, 4, options).composite,
                                   compose(background, tiled, 256, 4, stretched).composite),
                  "")
            << blend_method_name(method);
    }
}

// The bytes of one pixel of `image`.
size_t pixel_bytes(const image_data& image) {
    return static_cast<size_t>(image.channels) * static_cast<size_t>(image.depth / 8);
}

image_data laid_two_by_two(const image_data& image) {
    image_data out = allocate_image(image.width * 2, image.height * 2, image.channels, image.depth);
    const size_t c = pixel_bytes(image);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            std::memcpy(
                out.pixels + (static_cast<size_t>(y) * out.width + x) * c,
                image.pixels +
                    (static_cast<size_t>(y % image.height) * image.width + x % image.width) * c,
                c);
    return out;
}

// The width x height part of `image` from (left, top).
image_data cropped(const image_data& image, int left, int top, int width, int height) {
    image_data out = allocate_image(width, height, image.channels, image.depth);
    const size_t c = pixel_bytes(image);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.pixels + static_cast<size_t>(y) * width * c,
                    image.pixels + (static_cast<size_t>(y + top) * image.width + left) * c,
                    static_cast<size_t>(width) * c);
    return out;
}

// `image` turned around its edges by (left, top): pixel (x, y) is the old
// (x + left, y + top), wrapped.
image_data rolled(const image_data& image, int left, int top) {
    const image_data laid = laid_two_by_two(image);
    return cropped(laid, left, top, image.width, image.height);
}

// Turned by half its size: the old corners meet in the middle.
image_data rolled_by_half(const image_data& image) {
    return rolled(image, image.width / 2, image.height / 2);
}

// A tileable map of smooth bumps: a whole number of periods across each side.
image_data tileable_bumps(int width, int height, int periods, double strength, int depth = 8) {
    image_data image = allocate_image(width, height, 3, depth);
    const double pi = 3.14159265358979323846;
    const double top = depth == 16 ? 65535 : 255;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = strength * std::sin(2 * pi * periods * x / width);
            const double dy = strength * std::cos(2 * pi * periods * y / height);
            const double dz = std::sqrt(std::max(0.0, 1 - dx * dx - dy * dy));
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            const double samples[3] = {(dx * 0.5 + 0.5) * top, (dy * 0.5 + 0.5) * top,
                                       (dz * 0.5 + 0.5) * top};
            for (size_t k = 0; k < 3; ++k) {
                if (depth == 16)
                    samples16(image)[at + k] = static_cast<uint16_t>(samples[k]);
                else
                    image.pixels[at + k] = static_cast<uint8_t>(samples[k]);
            }
        }
    return image;
}

// The seam test. The composite of tileable maps, laid 2 x 2, is cut out
// around the point where four copies meet; the same region composed from the
// maps turned by half their sizes has that point inside, where no edge rule
// reaches. With wrapped edges the two agree byte for byte, so the joins show
// nothing the inside does not; with clamped edges they differ. The
// foreground is half and the mask twice the background's size, scales at
// which turning a map is exact; repeated, the detail's tiles divide the
// background's sides.
// At 16 bits the maps, the mask and the composite all have 16-bit samples.
TEST(TileableMaps, TheCompositeLaidTwoByTwoShowsNoSeam) {
    for (const int depth : {8, 16}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        const image_data background = tileable_bumps(96, 64, 2, 0.6, depth);
        const image_data foreground = tileable_bumps(48, 32, 3, 0.9, depth);
        const image_data mask = tileable_bumps(192, 128, 1, 0.9, depth);
        const image_data turned_background = rolled_by_half(background);
        const image_data turned_foreground = rolled_by_half(foreground);
        const image_data turned_mask = rolled_by_half(mask);
        for (const blend_method method : all_blend_methods) {
            for (const bool tile : {true, false}) {
                for (const int repeat : {0, 4}) {
                    SCOPED_TRACE(std::string(blend_method_name(method)) +
                                 (tile ? ", tiled" : ", clamped") + ", repeat " +
                                 std::to_string(repeat));
                    blend_options options;
                    options.method = method;
                    options.mask = mask;
                    options.tile = tile;
                    options.detail_repeat = repeat;
                    const composition result = compose(background, foreground, 256, 4, options);
                    ASSERT_EQ(result.composite.depth, depth);
                    const image_data around_joins = rolled_by_half(result.composite);
                    options.mask = turned_mask;
                    // Four tiles of 24 x 16 across: the background turns by whole
                    // tiles, and the laid detail with it.
                    const composition turned =
                        compose(turned_background, repeat == 0 ? turned_foreground : foreground,
                                256, 4, options);
                    if (!tile) {
                        EXPECT_NE(first_difference(around_joins, turned.composite), "");
                        continue;
                    }
                    EXPECT_EQ(first_difference(around_joins, turned.composite), "");
                }
            }
        }
    }
}

// The compositor's composites after each kind of change equal compose's
// with the same options, and a method change keeps the rotation.
TEST(CompositorOptions, EachChangeRecomposesAsComposeDoes) {
    const image_data background = make_patterned_image(image_pattern::sphere, 80, 60, 4, 7);
    const image_data foreground = make_random_image(50, 70, 3, 8);
    const image_data mask_a = make_random_image(80, 60, 1, 9);
    const image_data mask_b = make_random_image(33, 17, 3, 10);
    compositor maps(compositor_use::slider, 4);
    set_background(maps, background);
    set_foreground(maps, foreground);

    blend_options options;
    // Before any level: nothing is composed.
    composite_update update = set_blend_options(maps, options);
    EXPECT_TRUE(update.result);
    EXPECT_FALSE(update.changed);
    ASSERT_TRUE(set_position(maps, 300).changed);

    auto expect_compose = [&](int position) {
        const composition expected = compose(background, foreground, position, 1, options);
        ASSERT_EQ(first_difference(composite_of(maps).composite, expected.composite), "");
        ASSERT_EQ(first_difference(composite_of(maps).preview, expected.preview), "");
    };
    expect_compose(300);

    struct change {
        const char* what;
        void (*apply)(blend_options&, const image_data&, const image_data&);
    };
    const change changes[] = {
        {"reoriented", [](blend_options& o, const image_data&,
                          const image_data&) { o.method = blend_method::reoriented; }},
        {"mask", [](blend_options& o, const image_data& a, const image_data&) { o.mask = a; }},
        {"tangent frame with the mask",
         [](blend_options& o, const image_data&, const image_data&) {
             o.method = blend_method::tangent_frame;
         }},
        {"another mask",
         [](blend_options& o, const image_data&, const image_data& b) { o.mask = b; }},
        {"tile", [](blend_options& o, const image_data&, const image_data&) { o.tile = true; }},
        {"repeat",
         [](blend_options& o, const image_data&, const image_data&) { o.detail_repeat = 3; }},
        {"udn", [](blend_options& o, const image_data&,
                   const image_data&) { o.method = blend_method::udn; }},
        {"no mask", [](blend_options& o, const image_data&, const image_data&) { o.mask = {}; }},
        {"partial derivative, no repeat",
         [](blend_options& o, const image_data&, const image_data&) {
             o.method = blend_method::partial_derivative;
             o.detail_repeat = 0;
         }},
        {"tangent frame", [](blend_options& o, const image_data&,
                             const image_data&) { o.method = blend_method::tangent_frame; }},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply(options, mask_a, mask_b);
        update = set_blend_options(maps, options);
        ASSERT_TRUE(update.result);
        EXPECT_TRUE(update.changed);
        expect_compose(300);
        EXPECT_TRUE(keeps_rotation(maps));
        // A slider move after the change.
        ASSERT_TRUE(set_position(maps, 77).changed);
        expect_compose(77);
        ASSERT_TRUE(set_position(maps, 300).changed);
    }

    blend_options unusable = options;
    unusable.detail_repeat = 99;
    update = set_blend_options(maps, unusable);
    EXPECT_EQ(update.result.code, result_code::invalid_request);
    EXPECT_FALSE(update.changed);
    EXPECT_EQ(blend_options_of(maps).detail_repeat, options.detail_repeat);
    expect_compose(300);
}

// What a follower was given: its bands, the bytes it copied from each band
// as it was called, and when its first and last calls came.
struct band_record {
    std::vector<std::pair<int64_t, int64_t>> bands;
    std::vector<uint8_t> seen;
    int first_call = -1;
    int last_call = -1;
};

// Every pixel once, and each band final when it was given: the bytes
// copied make `image`.
void expect_given_once_when_final(band_record& record, const image_data& image) {
    std::sort(record.bands.begin(), record.bands.end());
    int64_t covered = 0;
    for (const auto& [begin, end] : record.bands) {
        EXPECT_EQ(begin, covered);
        covered = end;
    }
    EXPECT_EQ(covered, int64_t{image.width} * image.height);
    ASSERT_EQ(record.seen.size(),
              image_byte_count(image.width, image.height, image.channels, image.depth));
    EXPECT_EQ(std::memcmp(record.seen.data(), image.pixels, record.seen.size()), 0);
}

// The followers are given every pixel of each composite and then of its
// preview once, and only once the pixel is final. A slider move's composite
// comes in bands; the position held already calls nothing.
TEST(CompositorFollower, IsGivenEveryPixelOnceWhenItIsFinal) {
    // Enough pixels for several bands of the blend.
    const image_data background = make_random_image(300, 250, 4, 21);
    const image_data foreground = make_random_image(150, 125, 3, 22);
    const image_data mask = make_random_image(300, 250, 1, 23);
    struct follower_case {
        blend_method method;
        bool masked;
        int output_depth;
    };
    const follower_case cases[] = {{blend_method::tangent_frame, false, 8},
                                   {blend_method::tangent_frame, true, 8},
                                   {blend_method::tangent_frame, false, 16},
                                   {blend_method::reoriented, false, 8},
                                   {blend_method::whiteout, true, 16}};
    for (const follower_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(c.method) << ", mask "
                                        << c.masked << ", depth " << c.output_depth);
        compositor maps(compositor_use::slider, 4);
        set_background(maps, background);
        set_foreground(maps, foreground);
        set_output_depth(maps, c.output_depth);
        blend_options options;
        options.method = c.method;
        if (c.masked) options.mask = mask;
        ASSERT_TRUE(set_blend_options(maps, options).result);

        std::mutex guard;
        int calls = 0;
        band_record composite_bands;
        band_record preview_bands;
        const auto recording = [&](band_record& record) {
            return [&](image_view image, int64_t begin, int64_t end) {
                const size_t pixel = static_cast<size_t>(image.channels) * (image.depth / 8);
                std::lock_guard<std::mutex> lock(guard);
                if (record.first_call < 0) record.first_call = calls;
                record.last_call = calls++;
                record.bands.emplace_back(begin, end);
                record.seen.resize(static_cast<size_t>(image.width) * image.height * pixel);
                std::memcpy(record.seen.data() + static_cast<size_t>(begin) * pixel,
                            image.pixels + static_cast<size_t>(begin) * pixel,
                            static_cast<size_t>(end - begin) * pixel);
            };
        };
        const composite_followers followers{recording(composite_bands), recording(preview_bands)};
        // The first composite, then moves from what is kept, then the position held.
        for (int position : {100, 37, 256, 256}) {
            SCOPED_TRACE(testing::Message() << "position " << position);
            composite_bands = {};
            preview_bands = {};
            const composite_update update = set_position(maps, position, followers);
            ASSERT_TRUE(update.result);
            if (!update.changed) {
                EXPECT_EQ(calls, 0);
                continue;
            }
            calls = 0;
            {
                SCOPED_TRACE("the composite");
                expect_given_once_when_final(composite_bands, composite_of(maps).composite);
            }
            {
                SCOPED_TRACE("the preview");
                expect_given_once_when_final(preview_bands, composite_of(maps).preview);
            }
            EXPECT_LT(composite_bands.last_call, preview_bands.first_call);
            // A move from what is kept comes band by band.
            if (position != 100) {
                EXPECT_GT(composite_bands.bands.size(), 1u);
            }
        }
    }
    // No composite, no call.
    compositor alone(compositor_use::slider, 4);
    set_background(alone, background);
    bool called = false;
    const composite_follower calling = [&](image_view, int64_t, int64_t) { called = true; };
    EXPECT_FALSE(set_position(alone, 10, composite_followers{calling, calling}).result);
    EXPECT_FALSE(called);
}

// Prepared maps serve any method, but only the mask, edges and repeat they
// were prepared with.
TEST(PreparedMapsOptions, AnotherMethodIsServedAndOtherMapsAreRefused) {
    const image_data background = make_random_image(40, 30, 3, 1);
    const image_data foreground = make_random_image(20, 30, 3, 2);
    const image_data mask = make_random_image(40, 30, 1, 3);
    blend_options options;
    options.mask = mask;
    prepared_maps kept;
    ASSERT_TRUE(prepare_maps(background, foreground, true, 2, kept, options));
    composition result;
    for (const blend_method method : all_blend_methods) {
        options.method = method;
        ASSERT_TRUE(compose_prepared_at_level(kept, 0.75f, 2, result, options));
        EXPECT_EQ(
            first_difference(result.composite,
                             compose_at_level(background, foreground, 0.75f, 1, options).composite),
            "")
            << blend_method_name(method);
    }
    const image_data before = copy_image(result.composite);
    blend_options other = options;
    other.tile = true;
    EXPECT_FALSE(compose_prepared_at_level(kept, 0.5f, 2, result, other));
    other = options;
    other.mask = {};
    EXPECT_FALSE(compose_prepared_at_level(kept, 0.5f, 2, result, other));
    EXPECT_EQ(first_difference(result.composite, before), "");
}

}  // namespace
