/*
 * Checks that inverting green in place turns each green byte v into 255 - v and leaves the other
 * samples, images of one or two channels and an empty image as they were.
 */
#include "core/green_channel.h"

#include <gtest/gtest.h>

#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

TEST(InvertGreen, ChangesOnlyTheGreenOfEveryPixel) {
    for (int channels : {3, 4}) {
        const image_data original = make_random_image(5, 3, channels, 7);
        image_data inverted = copy_image(original);
        invert_green(inverted);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int before = sample_at(original, x, y, c);
                    EXPECT_EQ(sample_at(inverted, x, y, c), c == 1 ? 255 - before : before)
                        << channels << " channels, pixel " << x << "," << y << " sample " << c;
                }
        // The inversion is its own inverse, as 255 - (255 - v) is v, so a second call must bring
        // back the original bytes, alpha included.
        invert_green(inverted);
        EXPECT_TRUE(same_image(inverted, original));
    }
}

TEST(InvertGreen, LeavesImagesWithoutGreenAlone) {
    for (int channels : {1, 2}) {
        const image_data original = make_random_image(4, 4, channels, 3);
        image_data image = copy_image(original);
        invert_green(image);
        EXPECT_TRUE(same_image(image, original)) << channels;
    }
    image_data empty;
    invert_green(empty);
    EXPECT_FALSE(has_image(empty));
}

}  // namespace
