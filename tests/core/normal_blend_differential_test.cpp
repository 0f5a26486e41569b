// The fast blends (vectorised, banded over threads, and the level-independent
// split) against the straightforward one, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/composition.h"
#include "core/normal_blend.h"
#include "core/vector_extensions.h"
#include "tests/reference/straightforward_blend.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Puts the vector width back as it is by default.
struct path_guard {
    // The setting persists between calls and would carry over into later tests. As a destructor
    // this also runs when a test returns early after a failure.
    ~path_guard() { allow_avx2(true); }
};

// One way of running the blends. The two halves travel differently: workers is passed to each
// blend as an argument, while avx2 takes effect only through use(), which must be called before
// the blends.
struct path {
    int workers;
    bool avx2;
};

// Names the width that really runs: a path that asks for AVX2 on a processor without it is
// reported as SSE2.
std::string describe(const path& p) {
    return std::to_string(p.workers) + (p.workers == 1 ? " thread, " : " threads, ") +
           (p.avx2 && processor_has_avx2() ? "AVX2" : "SSE2");
}

void use(const path& p) { allow_avx2(p.avx2); }

// Base and detail share one size, because the blends take the detail as bare pixels with a channel
// count and rely on it having the base's width and height.
struct image_pair_case {
    int width;
    int height;
    int base_channels;
    int detail_channels;
    image_pattern base_pattern;
    image_pattern detail_pattern;
};

std::string describe(const image_pair_case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + ", channels " +
           std::to_string(c.base_channels) + "/" + std::to_string(c.detail_channels) + ", " +
           pattern_name(c.base_pattern) + " on " + pattern_name(c.detail_pattern);
}

// Runs every fast path at every position on every path and compares each with
// the straightforward blend of the same images.
void expect_every_path_matches(const image_pair_case& c, const std::vector<int>& positions,
                               const std::vector<path>& paths, uint32_t seed) {
    SCOPED_TRACE(describe(c));
    // The detail takes seed + 1, so each call uses up two seeds; callers step by two to keep the
    // noise of one case from returning in the next.
    const image_data base =
        make_patterned_image(c.base_pattern, c.width, c.height, c.base_channels, seed);
    const image_data detail =
        make_patterned_image(c.detail_pattern, c.width, c.height, c.detail_channels, seed + 1);
    const size_t pixel_count = static_cast<size_t>(c.width) * c.height;

    for (const int position : positions) {
        SCOPED_TRACE("position " + std::to_string(position));
        const float level = level_from_position(position);
        image_data expected = copy_image(base);
        // The reference is computed once for each position, and every path and every fast function
        // is held against this same result.
        blend_normals_straightforward(expected, detail.pixels, level, c.detail_channels);

        for (const path& p : paths) {
            SCOPED_TRACE(describe(p));
            use(p);

            image_data blended = copy_image(base);
            blend_normals(blended, detail.pixels, level, c.detail_channels, p.workers);
            // A failed ASSERT leaves only this helper, not the test that called it, which is why
            // the callers look at HasFatalFailure after each case.
            ASSERT_EQ(first_difference(blended, expected), "") << "blend_normals";

            std::vector<double> rotated(pixel_count * 3);
            // The rotation depends on the two images but not on the level, so one result could
            // serve all positions. It is recomputed here because it must hold on each path.
            rotate_detail(base, detail.pixels, c.detail_channels, rotated.data(), p.workers);

            // A composite of its own, filled with a byte the blend cannot
            // write, so that an unwritten sample or an uncopied alpha shows.
            image_data composite = allocate_image(c.width, c.height, c.base_channels);
            std::memset(composite.pixels, 255, pixel_count * c.base_channels);
            blend_rotated(base, rotated.data(), level, composite, p.workers);
            ASSERT_EQ(first_difference(composite, expected), "") << "rotate_detail + blend_rotated";

            // Base and composite are the same image here, so a pixel must be read in full before
            // its result is written; writing ahead of the reads would blend already blended
            // samples.
            image_data in_place = copy_image(base);
            blend_rotated(in_place, rotated.data(), level, in_place, p.workers);
            ASSERT_EQ(first_difference(in_place, expected), "") << "blend_rotated in place";

            // One pass for a new map: the same rotation, to the last bit, and
            // the same composite. The rotation starts as NaNs so that a pixel
            // left unwritten cannot match by chance.
            std::vector<double> rotated_once(pixel_count * 3, std::nan(""));
            // The composite still holds the correct result of the earlier blend, so it is
            // overwritten first; otherwise a call that wrote nothing would pass.
            std::memset(composite.pixels, 255, pixel_count * c.base_channels);
            rotate_and_blend(base, detail.pixels, c.detail_channels, level, rotated_once.data(),
                             composite, p.workers);
            ASSERT_EQ(first_difference(composite, expected), "") << "rotate_and_blend";
            // Compares bits rather than values, so even a zero of the other sign is a difference,
            // which == would let through.
            ASSERT_EQ(
                std::memcmp(rotated_once.data(), rotated.data(), rotated.size() * sizeof(double)),
                0)
                << "rotate_and_blend's rotation";

            image_data once_in_place = copy_image(base);
            // As above, the rotation already holds the right numbers from the previous call and
            // has to be spoiled before it is tested again.
            std::fill(rotated_once.begin(), rotated_once.end(), std::nan(""));
            rotate_and_blend(once_in_place, detail.pixels, c.detail_channels, level,
                             rotated_once.data(), once_in_place, p.workers);
            ASSERT_EQ(first_difference(once_in_place, expected), "") << "rotate_and_blend in place";
            ASSERT_EQ(
                std::memcmp(rotated_once.data(), rotated.data(), rotated.size() * sizeof(double)),
                0)
                << "rotate_and_blend's rotation in place";
        }
    }
}

// Both ends count, 0 and 256, so there are 257 positions.
std::vector<int> every_position() {
    std::vector<int> positions;
    for (int p = 0; p <= 256; ++p) positions.push_back(p);
    return positions;
}

// Four cases for one size and pair of patterns: three and four channels for the base, each with
// three and four for the detail. Strides and the handling of alpha differ between them.
std::vector<image_pair_case> with_every_channel_mix(int width, int height,
                                                    image_pattern base_pattern,
                                                    image_pattern detail_pattern) {
    std::vector<image_pair_case> cases;
    for (int base_channels : {3, 4})
        for (int detail_channels : {3, 4})
            cases.push_back(
                {width, height, base_channels, detail_channels, base_pattern, detail_pattern});
    return cases;
}

// Images smaller than one band run on one thread whatever the worker count,
// so only the vector width varies here; each size leaves a different tail for
// the narrower loops.
TEST(NormalBlendDifferential, SmallImagesAtEveryPositionMatchTheStraightforwardBlend) {
    // Declared before the first change of width, so that the default comes back on the early
    // return below too.
    path_guard restore;
    const std::vector<path> paths = {{1, true}, {1, false}};
    const std::pair<int, int> sizes[] = {{1, 1},  {1, 2}, {2, 1}, {1, 5},   {5, 1},  {1, 37},
                                         {37, 1}, {3, 3}, {7, 5}, {33, 17}, {64, 64}};
    const std::pair<image_pattern, image_pattern> patterns[] = {
        {image_pattern::noise, image_pattern::noise},
        {image_pattern::sphere, image_pattern::gradient},
        {image_pattern::gradient, image_pattern::sphere}};
    uint32_t seed = 1;
    // 11 sizes, 3 pattern pairs and 4 channel mixes make 132 cases, each run at 257 positions on 2
    // paths. The images have to stay small for that.
    for (const auto& [width, height] : sizes)
        for (const auto& [base_pattern, detail_pattern] : patterns)
            for (const image_pair_case& c :
                 with_every_channel_mix(width, height, base_pattern, detail_pattern)) {
                expect_every_path_matches(c, every_position(), paths, seed += 2);
                if (HasFatalFailure()) return;
            }
}

// Several bands, whose edges fall inside vectors: the tails are mid-image.
TEST(NormalBlendDifferential, BandedImagesMatchOnEveryThreadCountAndWidth) {
    path_guard restore;
    const std::vector<path> paths = {{1, true},  {1, false}, {2, true},
                                     {2, false}, {7, true},  {7, false}};
    // Both ends with their neighbours, the values around the middle, and a few between them.
    const std::vector<int> positions = {0, 1, 64, 127, 128, 200, 255, 256};
    // 301 * 221 is 66,521 pixels, an odd number, so two workers cannot get equal shares. The last
    // two cases hold 70,001 pixels as one-pixel rows and as a single row, so the split into bands
    // has to work for either extreme of shape.
    const image_pair_case cases[] = {
        {301, 221, 3, 3, image_pattern::noise, image_pattern::noise},
        {301, 221, 4, 3, image_pattern::sphere, image_pattern::noise},
        {301, 221, 3, 4, image_pattern::noise, image_pattern::sphere},
        {301, 221, 4, 4, image_pattern::gradient, image_pattern::gradient},
        {1, 70001, 3, 4, image_pattern::noise, image_pattern::noise},
        {70001, 1, 4, 3, image_pattern::noise, image_pattern::gradient},
    };
    uint32_t seed = 500;
    for (const image_pair_case& c : cases) {
        expect_every_path_matches(c, positions, paths, seed += 2);
        if (HasFatalFailure()) return;
    }
}

TEST(NormalBlendDifferential, LargeImagesMatchAtAFewPositions) {
    path_guard restore;
    const std::vector<path> paths = {{1, true}, {1, false}, {2, false}, {16, true}};
    // Few positions, as each image has 4,194,304 pixels: a rotation takes three doubles for each,
    // about 100 MB, and the helper holds two of them at once.
    const std::vector<int> positions = {0, 1, 129, 256};
    const image_pair_case cases[] = {
        {2048, 2048, 3, 4, image_pattern::noise, image_pattern::noise},
        {2048, 2048, 4, 3, image_pattern::sphere, image_pattern::noise},
    };
    uint32_t seed = 900;
    for (const image_pair_case& c : cases) {
        expect_every_path_matches(c, positions, paths, seed += 2);
        if (HasFatalFailure()) return;
    }
}

// What rotate_detail keeps is r itself, x y z per pixel: the detail normal in
// the base pixel's frame as the frame stores it, before the level scales it.
// Compared as doubles, so that even a last-bit change shows, which bytes would
// only rarely reveal.
TEST(NormalBlendDifferential, RotatedDetailIsExactlyTheDetailInTheBaseFrame) {
    path_guard restore;
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 1}, {37, 5}, {301, 221}};
    for (const path& p : {path{1, true}, path{1, false}, path{3, true}, path{3, false}}) {
        SCOPED_TRACE(describe(p));
        use(p);
        // Starts again for each path, so all four paths rotate the same images and a failure on
        // just one of them points to that path.
        uint32_t seed = 30;
        for (const auto& [width, height] : sizes) {
            for (int base_channels : {3, 4}) {
                for (int detail_channels : {3, 4}) {
                    SCOPED_TRACE(testing::Message() << width << "x" << height << ", channels "
                                                    << base_channels << "/" << detail_channels);
                    const image_data base = make_random_image(width, height, base_channels, seed++);
                    const image_data detail =
                        make_random_image(width, height, detail_channels, seed++);
                    const size_t pixel_count = static_cast<size_t>(width) * height;
                    std::vector<double> rotated(pixel_count * 3);
                    rotate_detail(base, detail.pixels, detail_channels, rotated.data(), p.workers);
                    for (size_t i = 0; i < pixel_count; ++i) {
                        const uint8_t* b = base.pixels + i * base_channels;
                        const uint8_t* d = detail.pixels + i * detail_channels;
                        // The frame is built from the base normal alone. Its rows are the axes
                        // that the detail's x, y and z are measured along, so r is the sum of row
                        // 0 times dx, row 1 times dy and row 2 times dz.
                        const tangent_frame f = frame_from_normal({decode_normal_component(b[0]),
                                                                   decode_normal_component(b[1]),
                                                                   decode_normal_component(b[2])});
                        const double dx = decode_normal_component(d[0]);
                        const double dy = decode_normal_component(d[1]);
                        const double dz = decode_normal_component(d[2]);
                        for (int k = 0; k < 3; ++k) {
                            // The order of the additions is part of what is tested. Floating-point
                            // addition is not associative, so adding the x term first could change
                            // the last bit and fail the exact comparison. A change of order in
                            // rotate_detail has to be repeated here.
                            const double r =
                                (double(f.rows[1][k]) * dy + double(f.rows[2][k]) * dz) +
                                double(f.rows[0][k]) * dx;
                            ASSERT_EQ(rotated[i * 3 + k], r)
                                << std::hexfloat << rotated[i * 3 + k] << " instead of " << r
                                << ", pixel " << i << " axis " << k;
                        }
                    }
                }
            }
        }
    }
}

// Neither the composite nor the rotation is touched when the composite does
// not have the base's sizes and channels, or a channel count is not 3 or 4.
TEST(NormalBlendDifferential, MismatchedImagesAreLeftAlone) {
    const image_data base = make_random_image(6, 4, 3, 41);
    const image_data detail = make_random_image(6, 4, 3, 42);
    std::vector<double> rotated(6 * 4 * 3);
    // A valid rotation, so that the composite is the only thing wrong in the blend_rotated calls
    // below.
    rotate_detail(base, detail.pixels, 3, rotated.data(), 4);
    struct mismatch {
        int width;
        int height;
        int channels;
        int detail_channels;
    };
    // The first three spoil the composite: one channel too many, width and height exchanged, one
    // row short. The exchanged one has the same 6 * 4 * 3 = 72 bytes as the base, so comparing
    // byte counts would not catch it. The last two have a fitting composite but a detail channel
    // count of 2 or 5.
    const mismatch mismatches[] = {
        {6, 4, 4, 3}, {4, 6, 3, 3}, {6, 3, 3, 3}, {6, 4, 3, 2}, {6, 4, 3, 5}};
    for (const mismatch& m : mismatches) {
        SCOPED_TRACE(testing::Message() << m.width << "x" << m.height << "x" << m.channels
                                        << ", detail channels " << m.detail_channels);
        image_data composite = allocate_image(m.width, m.height, m.channels);
        const size_t bytes = image_byte_count(m.width, m.height, m.channels);
        const std::vector<uint8_t> untouched(bytes, 7);
        // blend_rotated takes no detail channel count. In the last two cases its composite fits
        // and it would rightly write to it, so only the composite mismatches are tried here.
        if (m.detail_channels == 3) {
            std::memset(composite.pixels, 7, bytes);
            blend_rotated(base, rotated.data(), 0.5f, composite, 4);
            EXPECT_EQ(std::vector<uint8_t>(composite.pixels, composite.pixels + bytes), untouched)
                << "blend_rotated";
        }

        std::memset(composite.pixels, 7, bytes);
        // An ordinary number instead of the NaNs used elsewhere: NaN does not equal itself, so the
        // comparison of the vectors below would fail even if nothing had been written.
        std::vector<double> rotated_once(rotated.size(), -3.0);
        // The refusal must come before any pixel is read: with 5 channels, 24 pixels would need
        // 120 bytes, and the detail has only 72.
        rotate_and_blend(base, detail.pixels, m.detail_channels, 0.5f, rotated_once.data(),
                         composite, 4);
        EXPECT_EQ(std::vector<uint8_t>(composite.pixels, composite.pixels + bytes), untouched)
            << "rotate_and_blend's composite";
        EXPECT_EQ(rotated_once, std::vector<double>(rotated.size(), -3.0))
            << "rotate_and_blend's rotation";
    }
}

TEST(VectorExtensions, AVX2IsUsedOnlyWhereAllowedAndPresent) {
    path_guard restore;
    allow_avx2(false);
    EXPECT_FALSE(avx2_in_use());
    allow_avx2(true);
    // Allowing AVX2 is not enough to have it used; the processor must offer it as well. Comparing
    // with processor_has_avx2() holds on either kind of machine.
    EXPECT_EQ(avx2_in_use(), processor_has_avx2());
    // Comes last so that the checks above have already run. The skip puts on record that the paths
    // asking for AVX2 ran the SSE2 loops a second time on this machine.
    if (!processor_has_avx2()) GTEST_SKIP() << "no AVX2 here: only the SSE2 loops were compared";
}

}  // namespace
