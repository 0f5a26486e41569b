// The arithmetic every vector width shares, run on one lane whose stores are
// recorded: the values just before truncation are compared as doubles with
// the definition, since a last-bit change there almost never shows in bytes.
#include "core/normal_blend_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/composition.h"
#include "core/normal_blend.h"
#include "tests/support/reference_blend.h"
#include "tests/support/test_images.h"

using namespace quillfen;

namespace {

// A policy type for the kernel templates: vec is one double and width is 1, so each kernel step
// handles a single pixel and its arithmetic can be read back exactly. The stored vector is static
// and shared by the routes under test, and store_normals only appends to it, so a test has to
// empty it before each run.
struct recording_lanes {
    using vec = double;
    static constexpr size_t width = 1;

    // Samples 0..2 of each pixel as handed to store_normals, in pixel order.
    static inline std::vector<double> stored;

    static vec set1(double value) { return value; }
    static vec add(vec a, vec b) { return a + b; }
    static vec sub(vec a, vec b) { return a - b; }
    static vec mul(vec a, vec b) { return a * b; }
    static vec div(vec a, vec b) { return a / b; }
    static vec sqrt(vec a) { return std::sqrt(a); }
    // Rounds to the nearest float and widens again, so bits beyond a float's 24-bit significand
    // are lost: 0.1 comes back as about 0.10000000149.
    static vec through_single(vec a) {
        // Through memory, so that no optimiser can drop the round trip.
        const volatile float single = static_cast<float>(a);
        return single;
    }
    // Each byte indexes the 256-entry decode table. The unnamed size argument goes unused because
    // one lane reads just the pixel at p.
    static void load_normals(const double* decoded, const uint8_t* p, size_t, vec& x, vec& y,
                             vec& z) {
        x = decoded[p[0]];
        y = decoded[p[1]];
        z = decoded[p[2]];
    }
    static void store_normals(uint8_t* out, const uint8_t*, size_t, vec x, vec y, vec z) {
        // Appending x, y, z keeps three values per pixel, so index i later maps back to pixel i /
        // 3 and sample i % 3.
        stored.insert(stored.end(), {x, y, z});
        // Zeros stand in for the encoded bytes, since the comparison uses the recorded doubles and
        // not the output buffer.
        out[0] = out[1] = out[2] = 0;
    }
    static void load_rotated(const double* r, vec& x, vec& y, vec& z) {
        x = r[0];
        y = r[1];
        z = r[2];
    }
    static void store_rotated(double* r, vec x, vec y, vec z) {
        r[0] = x;
        r[1] = y;
        r[2] = z;
    }
};

TEST(NormalBlendKernels, ValuesBeforeTruncationAreExactlyTheDefinitions) {
    const int width = 64;
    const int height = 32;
    const size_t count = static_cast<size_t>(width) * height;
    const image_data base = make_random_image(width, height, 3, 71);
    const image_data detail = make_random_image(width, height, 4, 72);
    double decoded[256];
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) decoded[b] = decode_normal_component(static_cast<uint8_t>(b));

    std::vector<double> rotated(count * 3);
    // The rotation does not depend on the level, so it is computed once here and reused for each
    // position below. With one pixel per step the span must report the full 64 * 32 = 2048 pixels,
    // with no remainder left over.
    ASSERT_EQ(normal_blend_kernels::rotate_span<recording_lanes>(base.pixels, 3, detail.pixels, 4,
                                                                 count, decoded, rotated.data()),
              count);
    std::vector<uint8_t> scratch(count * 3);

    for (int position : {0, 1, 77, 128, 255, 256}) {
        const float level = level_from_position(position);
        std::vector<double> expected(count * 3);
        for (size_t i = 0; i < count; ++i)
            reference_scaled_components(base.pixels + i * 3, detail.pixels + i * 4, level,
                                        &expected[i * 3]);

        // Every route to the bytes: the whole blend, the level on the kept
        // rotation, and the rotation kept on the way to the level.
        std::vector<std::pair<const char*, std::vector<double>>> routes;
        recording_lanes::stored.clear();
        // blend_span takes its base and its output in the same buffer, and store_normals puts
        // zeros there, so each position starts from a fresh copy of the base.
        std::vector<uint8_t> blended(base.pixels, base.pixels + count * 3);
        normal_blend_kernels::blend_span<recording_lanes>(blended.data(), 3, detail.pixels, 4,
                                                          count, level, decoded);
        routes.emplace_back("blend_span", std::move(recording_lanes::stored));
        // A moved-from vector is valid but its contents are unspecified, so it is cleared before
        // the next route records into it.
        recording_lanes::stored.clear();
        normal_blend_kernels::blend_rotated_span<recording_lanes>(
            base.pixels, 3, rotated.data(), count, level, decoded, scratch.data());
        routes.emplace_back("blend_rotated_span", std::move(recording_lanes::stored));
        recording_lanes::stored.clear();
        std::vector<double> rotated_once(count * 3);
        ASSERT_EQ(normal_blend_kernels::rotate_and_blend_span<recording_lanes>(
                      base.pixels, 3, detail.pixels, 4, count, level, decoded, rotated_once.data(),
                      scratch.data()),
                  count);
        // Vector equality compares the doubles exactly, so a last-bit change in the combined
        // route's rotation fails here even if the blended values agree.
        EXPECT_EQ(rotated_once, rotated) << "rotate_and_blend_span's rotation";
        routes.emplace_back("rotate_and_blend_span", std::move(recording_lanes::stored));

        for (const auto& [name, values] : routes) {
            SCOPED_TRACE(name);
            // The sizes must match before the loop, which indexes values by the length of
            // expected.
            ASSERT_EQ(values.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(values[i], expected[i]) << std::hexfloat << "position " << position
                                                  << ", pixel " << i / 3 << " sample " << i % 3;
        }
    }
}

}  // namespace
