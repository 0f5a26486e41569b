#include "core/green_channel.h"

#include <gtest/gtest.h>

#include "tests/support/test_images.h"

namespace {

TEST(InvertGreen, ChangesOnlyTheGreenOfEveryPixel) {
    for (int channels : {3, 4}) {
        owned_image original(make_random_image(5, 3, channels, 7));
        owned_image inverted(copy_image(original.image));
        invert_green(inverted.image);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int before = sample_at(original.image, x, y, c);
                    EXPECT_EQ(sample_at(inverted.image, x, y, c), c == 1 ? 255 - before : before)
                        << channels << " channels, pixel " << x << "," << y << " sample " << c;
                }
        invert_green(inverted.image);
        EXPECT_TRUE(same_image(inverted.image, original.image));
    }
}

TEST(InvertGreen, LeavesImagesWithoutGreenAlone) {
    for (int channels : {1, 2}) {
        owned_image original(make_random_image(4, 4, channels, 3));
        owned_image image(copy_image(original.image));
        invert_green(image.image);
        EXPECT_TRUE(same_image(image.image, original.image)) << channels;
    }
    image_data empty;
    invert_green(empty);
    EXPECT_FALSE(has_image(empty));
}

}  // namespace
