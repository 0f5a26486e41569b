// The blend choices (another method, a mask, tileable maps, a repeated
// detail) with 16-bit maps, composites and masks follow the same rules at
// their depth: the composition, the prepared maps and the compositor give the
// samples of the plain form written out from those rules, at every pairing of
// the maps' depths and the composite's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/blend_options.h"
#include "core/composition.h"
#include "core/compositor.h"
#include "core/image_data.h"
#include "tests/reference/straightforward_methods.h"
#include "tests/sixteen_bit/images16.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// The 8-bit map widened to 16 bits by x 257.
image_data widened(image_view narrow) {
    image_data wide = allocate_image(narrow.width, narrow.height, narrow.channels, 16);
    // Holds for an 8-bit map only: the byte count, taken without a depth, serves as the sample
    // count. The factor 257 puts the byte in both halves of the sample, so 0 stays 0, 77 becomes
    // 19789 and 255 becomes 65535, and the full range is kept.
    const size_t count = image_byte_count(narrow.width, narrow.height, narrow.channels);
    for (size_t i = 0; i < count; ++i)
        samples16(wide)[i] = static_cast<uint16_t>(narrow.pixels[i] * 257);
    return wide;
}

// A 16-bit map of `pattern`, as an image record.
image_data map16(int32_t width, int32_t height, int32_t channels, pattern16 pattern,
                 uint32_t seed) {
    const image16_data wide = make_image16(width, height, channels, pattern, seed);
    image_data image = allocate_image(width, height, channels, 16);
    // The record was allocated with the same size, channels and depth as the generated samples, so
    // they go over in one block; the length is in bytes, two for each sample.
    std::memcpy(image.pixels, wide.samples.data(), wide.samples.size() * sizeof(uint16_t));
    return image;
}

image_data filled16(int32_t width, int32_t height, uint16_t value) {
    image_data image = allocate_image(width, height, 1, 16);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) samples16(image)[i] = value;
    return image;
}

// The maps of one case: a background and a foreground of either depth.
struct maps_at_depths {
    image_data background;
    image_data foreground;
};

// The seeds are fixed, so the same arguments build the same pair again. The background is 40 x 30
// with 4 channels and smooth at either depth; only the foreground's size and channels are the
// caller's, and its content is noise.
maps_at_depths make_maps(int32_t background_depth, int32_t foreground_depth, int32_t fg_width,
                         int32_t fg_height, int32_t fg_channels) {
    maps_at_depths maps;
    maps.background = background_depth == 16
                          ? map16(40, 30, 4, pattern16::smooth, 3)
                          : make_patterned_image(image_pattern::sphere, 40, 30, 4, 3);
    maps.foreground = foreground_depth == 16
                          ? map16(fg_width, fg_height, fg_channels, pattern16::noise, 4)
                          : make_random_image(fg_width, fg_height, fg_channels, 4);
    return maps;
}

}  // namespace

// compose with each choice, every pairing of the background's depth, the
// foreground's and the composite's, against the plain form.
TEST(BlendChoicesAtDepth, ComposeMatchesThePlainFormAtEveryPairing) {
    // Of the three masks only the second has the background's 40 x 30 size; the others, 23 x 17
    // with 3 channels and 19 x 41 with 2, have to be fitted and carry more than one channel. They
    // are declared before the table because its rows point at them.
    const image_data mask8 = make_random_image(23, 17, 3, 5);
    const image_data mask16 = map16(40, 30, 1, pattern16::noise, 6);
    const image_data mask16_other_size = map16(19, 41, 2, pattern16::smooth, 7);
    struct choice {
        const char* name;
        blend_method method;
        const image_data* mask;
        bool tile;
        int repeat;
    };
    // Against the background's width of 40 a repeat of 4 divides evenly and 3 leaves 1 over;
    // against its height of 30 it is the other way round, 4 leaving 2 over. Several rows combine
    // choices, so that a wrong order of applying them can show.
    const choice choices[] = {
        {"reoriented", blend_method::reoriented, nullptr, false, 0},
        {"whiteout, 8-bit mask of another size", blend_method::whiteout, &mask8, false, 0},
        {"udn, 16-bit mask", blend_method::udn, &mask16, false, 0},
        {"partial derivative, tiled", blend_method::partial_derivative, nullptr, true, 0},
        {"tangent frame, 16-bit mask of another size, tiled", blend_method::tangent_frame,
         &mask16_other_size, true, 0},
        {"tangent frame, repeated 4 (dividing)", blend_method::tangent_frame, nullptr, false, 4},
        {"reoriented, repeated 3 (not dividing), tiled, 8-bit mask", blend_method::reoriented,
         &mask8, true, 3},
        {"whiteout, repeated 1, 16-bit mask", blend_method::whiteout, &mask16, false, 1},
    };
    // The loops make 2 x 2 x 2 x 2 x 8 x 3 = 384 plain compositions, each compared with two runs
    // of compose_at_level. The maps are made outside the output and choice loops, so those cases
    // share the same inputs.
    for (const int32_t background_depth : {8, 16}) {
        for (const int32_t foreground_depth : {8, 16}) {
            // A wide detail of another size, and one of the background's size.
            for (const bool same_size : {false, true}) {
                const maps_at_depths maps =
                    make_maps(background_depth, foreground_depth, same_size ? 40 : 29,
                              same_size ? 30 : 13, same_size ? 4 : 3);
                for (const int32_t output_depth : {8, 16}) {
                    for (const choice& c : choices) {
                        blend_options options;
                        options.method = c.method;
                        if (c.mask != nullptr) options.mask = *c.mask;
                        options.tile = c.tile;
                        options.detail_repeat = c.repeat;
                        SCOPED_TRACE(std::string(c.name) + ", background " +
                                     std::to_string(background_depth) + ", foreground " +
                                     std::to_string(foreground_depth) +
                                     (same_size ? " (same size)" : "") + ", output " +
                                     std::to_string(output_depth));
                        // Levels are passed as they are, without a slider position: 0 leaves the
                        // renormalised base and 2.5 reaches well above 1.
                        for (const float level : {0.0f, 0.5f, 2.5f}) {
                            const composition expected =
                                compose_with_options_at_depths_straightforward(
                                    maps.background, maps.foreground, level, options, output_depth);
                            // The reference must hold an image first, or two failed compositions
                            // could be taken for a match.
                            ASSERT_TRUE(has_image(expected.composite));
                            for (const int workers : {1, 8}) {
                                const composition got =
                                    compose_at_level(maps.background, maps.foreground, level,
                                                     workers, options, output_depth);
                                ASSERT_EQ(difference(got.composite, expected.composite), "");
                                ASSERT_EQ(difference(got.preview, expected.preview), "");
                            }
                        }
                    }
                }
            }
        }
    }
}

// A 16-bit mask all 65535 changes no sample; all 0 gives the composite at
// level 0, the renormalised base, whatever the method and depths.
TEST(BlendChoicesAtDepth, FullAndEmptySixteenBitMasks) {
    const maps_at_depths maps = make_maps(16, 8, 40, 30, 3);
    const image_data full = filled16(40, 30, 65535);
    // This mask has to be fitted to the 40 x 30 background; a constant one must come through the
    // resampling as the same constant, here 0 everywhere.
    const image_data empty = filled16(17, 9, 0);
    for (const blend_method method : all_blend_methods) {
        for (const int32_t output_depth : {8, 16}) {
            SCOPED_TRACE(std::string(blend_method_name(method)) + ", output " +
                         std::to_string(output_depth));
            blend_options unmasked;
            unmasked.method = method;
            blend_options masked = unmasked;
            masked.mask = full;
            const composition plain =
                compose(maps.background, maps.foreground, 200, 4, unmasked, output_depth);
            const composition with_full =
                compose(maps.background, maps.foreground, 200, 4, masked, output_depth);
            EXPECT_EQ(difference(with_full.composite, plain.composite), "");
            masked.mask = empty;
            const composition at_zero =
                compose(maps.background, maps.foreground, 0, 4, unmasked, output_depth);
            const composition with_empty =
                compose(maps.background, maps.foreground, 200, 4, masked, output_depth);
            EXPECT_EQ(difference(with_empty.composite, at_zero.composite), "");
            // Keeps the comparison above from being empty: at position 200 the detail must change
            // the base, or a mask that was ignored would pass too.
            EXPECT_NE(difference(with_empty.composite, plain.composite), "");
        }
    }
}

// The compositor at 16 bits: each change of the choices, each slider move and
// each change of the output depth recomposes as compose does, the kept
// rotation or decoded normals serving every depth.
TEST(BlendChoicesAtDepth, TheCompositorRecomposesAsComposeDoes) {
    const image_data base8 = make_patterned_image(image_pattern::sphere, 48, 36, 3, 3);
    const image_data base16 = widened(base8);
    const image_data detail16 = map16(30, 50, 4, pattern16::noise, 8);
    const image_data mask16 = map16(21, 13, 1, pattern16::smooth, 9);
    const image_data mask8 = make_random_image(48, 36, 1, 10);

    compositor slider(compositor_use::slider, 4);
    set_background(slider, base16);
    set_foreground(slider, detail16);
    // A composite is held before the first change, so that each change below meets kept state and
    // not a fresh compositor.
    ASSERT_TRUE(set_position(slider, 64).result);
    blend_options options;
    // The lambdas capture nothing, so that they convert to plain function pointers; the masks
    // therefore come in as arguments.
    struct change {
        const char* what;
        void (*apply)(blend_options&, const image_data&, const image_data&);
    };
    // The rows build on one another, since the options are not reset between them: the repeat row
    // runs with the tangent frame, the 8-bit mask and tiling still set, and the last row keeps the
    // partial derivative and tiling.
    const change changes[] = {
        {"reoriented", [](blend_options& o, const image_data&,
                          const image_data&) { o.method = blend_method::reoriented; }},
        {"16-bit mask",
         [](blend_options& o, const image_data& m16, const image_data&) { o.mask = m16; }},
        {"tangent frame with the mask",
         [](blend_options& o, const image_data&, const image_data&) {
             o.method = blend_method::tangent_frame;
         }},
        {"8-bit mask",
         [](blend_options& o, const image_data&, const image_data& m8) { o.mask = m8; }},
        {"tile", [](blend_options& o, const image_data&, const image_data&) { o.tile = true; }},
        {"repeat",
         [](blend_options& o, const image_data&, const image_data&) { o.detail_repeat = 3; }},
        {"partial derivative",
         [](blend_options& o, const image_data&, const image_data&) {
             o.method = blend_method::partial_derivative;
         }},
        {"no mask, no repeat",
         [](blend_options& o, const image_data&, const image_data&) {
             o.mask = {};
             o.detail_repeat = 0;
         }},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        c.apply(options, mask16, mask8);
        ASSERT_TRUE(set_blend_options(slider, options).result);
        for (const int position : {64, 300, 7}) {
            ASSERT_TRUE(set_position(slider, position).result);
            for (const int depth : {16, 8}) {
                // The position stays the same while the depth changes, so the set_position that
                // follows has to remake the composite for the depth alone. The background has 16
                // bits, which is also the default depth here, so the step to 8 is the one that
                // changes the size of the samples.
                set_output_depth(slider, depth);
                ASSERT_TRUE(set_position(slider, position).result);
                // Composed from scratch on one thread, while the compositor was given 4 workers;
                // the thread count must not show in the samples.
                const composition expected = compose(base16, detail16, position, 1, options, depth);
                ASSERT_EQ(difference(composite_of(slider).composite, expected.composite), "")
                    << "position " << position << ", output " << depth;
                ASSERT_EQ(difference(composite_of(slider).preview, expected.preview), "");
            }
            // Goes back to the default depth, so the next position is first composed at 16 bits
            // and not at the 8 bits left by the inner loop.
            set_output_depth(slider, default_output_depth);
        }
    }
}
