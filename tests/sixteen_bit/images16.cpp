/*
 * Builds the test images from a formula or a seeded generator, so a test can make the same picture
 * again without stored data, and reports the first place where two images part. Samples lie row by
 * row with the channels of a pixel side by side; the maker and the comparison both index by that
 * layout. An empty string means equal, which lets tests compare the result with "" and print the
 * message on failure.
 */
#include "tests/sixteen_bit/images16.h"

#include <cmath>
#include <sstream>

#include "tests/support/test_images.h"

using namespace quillfen;

const char* pattern16_name(pattern16 pattern) {
    switch (pattern) {
        case pattern16::noise:
            return "noise";
        case pattern16::smooth:
            return "smooth";
        default:
            return "ramp";
    }
}

image16_data make_image16(int32_t width, int32_t height, int32_t channels, pattern16 pattern,
                          uint32_t seed) {
    image16_data image = allocate_image16(width, height, channels);
    uint32_t state = seed * 2654435761u + 12345u;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < channels; ++c) {
                uint16_t& sample =
                    image.samples[(static_cast<size_t>(y) * width + x) * channels + c];
                switch (pattern) {
                    case pattern16::noise:
                        // The state runs on from sample to sample, so the noise depends on the
                        // loop order. The high half is used because the low bits of such a
                        // generator repeat quickly.
                        state = state * 1664525u + 1013904223u;
                        sample = static_cast<uint16_t>(state >> 16);
                        break;
                    case pattern16::smooth: {
                        const double u = (x + 0.5) / width * 2 - 1;
                        const double v = (y + 0.5) / height * 2 - 1;
                        const double value = c == 0   ? u
                                             : c == 1 ? v
                                             : c == 2
                                                 ? std::sqrt(std::max(0.0, 1 - (u * u + v * v) / 2))
                                                 : 1.0;
                        // Maps -1..1 to 0..65535. A width of 1 gives u = 0, hence 32767.5, which
                        // lround takes to 32768.
                        sample = static_cast<uint16_t>(std::lround((value * 0.5 + 0.5) * 65535));
                        break;
                    }
                    default:
                        // The mask wraps the ramp: x = 255 gives 65535 and x = 256 gives 256 in
                        // row 0, channel 0.
                        sample = static_cast<uint16_t>((x * 257 + y * 131 + c * 4099) & 0xFFFF);
                }
            }
        }
    }
    return image;
}

std::string first_difference16(const image16_data& ours, const image16_data& reference) {
    std::ostringstream out;
    if (ours.width != reference.width || ours.height != reference.height ||
        ours.channels != reference.channels || ours.samples.size() != reference.samples.size()) {
        out << "sizes differ: " << ours.width << "x" << ours.height << "x" << ours.channels
            << " against " << reference.width << "x" << reference.height << "x"
            << reference.channels;
        return out.str();
    }
    for (size_t i = 0; i < ours.samples.size(); ++i) {
        if (ours.samples[i] != reference.samples[i]) {
            // Undoes the sample layout: with 3 channels and width 4, i = 17 is sample 2 of pixel
            // 5, at (1, 1).
            const size_t pixel = i / static_cast<size_t>(ours.channels);
            out << "sample " << i % ours.channels << " of pixel (" << pixel % ours.width << ", "
                << pixel / ours.width << "): " << ours.samples[i] << " against "
                << reference.samples[i];
            return out.str();
        }
    }
    return "";
}

std::string difference(const image_data& got, const image_data& expected) {
    // Checked first, so that two empty images don't count as a match.
    if (!has_image(got) || !has_image(expected)) return "an image is empty";
    return first_difference(got, expected);
}
