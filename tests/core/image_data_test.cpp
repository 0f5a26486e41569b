#include "core/image_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/composition.h"
#include "core/resampler.h"
#include "io/platform/usable_cores.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// Every usable core, as the window and the compose tool use them.
const int cores = usable_core_count();

TEST(SwapRedBlue, ExchangesFirstAndThirdSampleOnly) {
    image_data rgb = make_filled_image(2, 1, 3, {10, 20, 30});
    swap_red_blue(rgb);
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(sample_at(rgb, x, 0, 0), 30);
        EXPECT_EQ(sample_at(rgb, x, 0, 1), 20);
        EXPECT_EQ(sample_at(rgb, x, 0, 2), 10);
    }
    image_data rgba = make_filled_image(1, 2, 4, {10, 20, 30, 40});
    swap_red_blue(rgba);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(sample_at(rgba, 0, y, 0), 30);
        EXPECT_EQ(sample_at(rgba, 0, y, 1), 20);
        EXPECT_EQ(sample_at(rgba, 0, y, 2), 10);
        EXPECT_EQ(sample_at(rgba, 0, y, 3), 40);
    }
}

TEST(SwapRedBlue, LeavesOneAndTwoChannelImagesAlone) {
    for (int channels : {1, 2}) {
        image_data image = make_random_image(3, 3, channels, 5);
        image_data before = copy_image(image);
        swap_red_blue(image);
        EXPECT_TRUE(same_image(image, before)) << channels;
    }
}

// A lone bright pixel and a bright left column, resampled to their own size:
// the filter is not interpolating, so the image is softened, not copied.
TEST(MakeResampled, SameSizeSoftensLikeTheMitchellKernel) {
    image_data dot = make_filled_image(7, 7, 3, {0, 0, 0});
    for (int k = 0; k < 3; ++k) dot.pixels[(3 * 7 + 3) * 3 + k] = 255;
    image_data soft = make_resampled(dot, 7, 7, cores);
    ASSERT_TRUE(has_image(soft));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sample_at(soft, 3, 3, k), 201);
        for (auto [x, y] : {std::pair{2, 3}, {4, 3}, {3, 2}, {3, 4}})
            EXPECT_EQ(sample_at(soft, x, y, k), 13);
        for (auto [x, y] : {std::pair{2, 2}, {4, 2}, {2, 4}, {4, 4}})
            EXPECT_EQ(sample_at(soft, x, y, k), 1);
        EXPECT_EQ(sample_at(soft, 0, 0, k), 0);
        EXPECT_EQ(sample_at(soft, 1, 3, k), 0);
    }

    image_data column = make_filled_image(6, 4, 3, {0, 0, 0});
    for (int y = 0; y < 4; ++y)
        for (int k = 0; k < 3; ++k) column.pixels[(y * 6) * 3 + k] = 255;
    image_data soft_column = make_resampled(column, 6, 4, cores);
    ASSERT_TRUE(has_image(soft_column));
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(sample_at(soft_column, 0, y, 1), 241) << y;
        EXPECT_EQ(sample_at(soft_column, 1, y, 1), 14) << y;
        EXPECT_EQ(sample_at(soft_column, 2, y, 1), 0) << y;
    }
}

TEST(MakeResampled, UniformImagesStayUniformAtEverySize) {
    const struct { int width, height; } sizes[] = {{5, 4}, {1, 1}, {17, 3}, {384, 384}, {2, 9}};
    for (int channels : {3, 4}) {
        const auto fill = [&](int w, int h) {
            return channels == 3 ? make_filled_image(w, h, 3, {77, 128, 250})
                                 : make_filled_image(w, h, 4, {77, 128, 250, 100});
        };
        image_data source = fill(5, 4);
        for (auto [w, h] : sizes) {
            image_data out = make_resampled(source, w, h, cores);
            ASSERT_TRUE(has_image(out));
            EXPECT_EQ(out.width, w);
            EXPECT_EQ(out.height, h);
            EXPECT_EQ(out.channels, channels);
            image_data expected = fill(w, h);
            EXPECT_TRUE(same_image(out, expected)) << w << "x" << h << " channels " << channels;
        }
    }
}

// Alpha is filtered like any other channel (no alpha weighting) and stays last
// after the preview's red/blue exchange.
TEST(MakePreview, KeepsFourChannelsWithAlphaLast) {
    image_data source = make_filled_image(1000, 500, 4, {10, 20, 30, 40});
    image_data preview = make_preview(source, cores);
    ASSERT_TRUE(has_image(preview));
    // Fitted in the preview square with its proportions kept.
    EXPECT_EQ(preview.width, PREVIEW_SIZE);
    EXPECT_EQ(preview.height, PREVIEW_SIZE / 2);
    EXPECT_EQ(preview.channels, 4);
    const uint8_t swapped[4] = {30, 20, 10, 40};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(sample_at(preview, 100, 150, k), swapped[k]);

    // The only green sits in a fully transparent pixel: an alpha-weighted filter
    // would drop it; ours keeps 200 * 16/18 * 16/18 of it.
    image_data mixed = make_filled_image(4, 4, 4, {200, 0, 0, 255});
    const uint8_t clear_green[4] = {0, 200, 0, 0};
    for (int k = 0; k < 4; ++k) mixed.pixels[(1 * 4 + 1) * 4 + k] = clear_green[k];
    image_data soft = make_resampled(mixed, 4, 4, cores);
    EXPECT_EQ(sample_at(soft, 1, 1, 1), 158);
    EXPECT_EQ(sample_at(soft, 1, 1, 3), 54);  // (255 + 16 * 255 * 2/18 + 255) / 18
}

TEST(MakePreview, EnlargesSmallSourcesToThePreviewSize) {
    image_data source = make_random_image(200, 200, 3, 3);
    image_data preview = make_preview(source, cores);
    ASSERT_TRUE(has_image(preview));
    EXPECT_EQ(preview.width, 384);
    EXPECT_EQ(preview.height, 384);
    EXPECT_EQ(preview.channels, 3);
}

TEST(MakeResampled, RefusesEmptyAndImpossibleRequests) {
    image_data source = make_random_image(4, 4, 3, 1);
    EXPECT_FALSE(has_image(make_resampled(image_data{}, 4, 4, cores)));
    EXPECT_FALSE(has_image(make_resampled(source, 0, 4, cores)));
    EXPECT_FALSE(has_image(make_resampled(source, 4, -1, cores)));
    EXPECT_FALSE(has_image(make_resampled(image_view{0, 4, 3, source.pixels}, 4, 4, cores)));
    // Too large for memory: nothing is written through a null block.
    const image_data huge = make_resampled(source, 1 << 30, 1 << 30, cores);
    EXPECT_FALSE(has_image(huge));
    EXPECT_EQ(huge.pixels, nullptr);
}

static_assert(!std::is_copy_constructible_v<image_data> && !std::is_copy_assignable_v<image_data>);
static_assert(std::is_nothrow_move_constructible_v<image_data> &&
              std::is_nothrow_move_assignable_v<image_data>);
static_assert(!std::is_copy_constructible_v<composition> &&
              std::is_nothrow_move_constructible_v<composition>);
static_assert(!std::is_copy_constructible_v<prepared_maps> &&
              std::is_move_constructible_v<prepared_maps>);

// The block goes with its record: moved, it changes hands and the source is
// left empty; assigned over or released, the old block is freed (the
// sanitizer build reports a leak or a double free otherwise).
TEST(ImageData, MovesItsBlockAndFreesItOnce) {
    image_data first = make_filled_image(3, 2, 3, {1, 2, 3});
    const uint8_t* block = first.pixels;
    image_data second = std::move(first);
    EXPECT_EQ(second.pixels, block);
    EXPECT_FALSE(has_image(first));
    EXPECT_EQ(first.width, 0);
    EXPECT_EQ(first.channels, 0);

    second = make_filled_image(5, 5, 4, {9, 9, 9, 9});
    EXPECT_EQ(second.width, 5);
    EXPECT_EQ(sample_at(second, 4, 4, 3), 9);

    release_image(second);
    EXPECT_FALSE(has_image(second));
    EXPECT_EQ(second.pixels, nullptr);
    release_image(second);  // empty already: nothing to free
}

TEST(ImageByteCount, ComputesInSizeTAndRefusesOverflow) {
    EXPECT_EQ(image_byte_count(50000, 50000, 4), size_t{10000000000});
    EXPECT_EQ(image_byte_count(0, 10, 3), 0u);
    EXPECT_EQ(image_byte_count(10, -1, 3), 0u);
    EXPECT_EQ(image_byte_count(std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::max(), 4),
              sizeof(size_t) >= 8 ? size_t{0x7FFFFFFF} * 0x7FFFFFFF * 4 : 0u);
}

}  // namespace
