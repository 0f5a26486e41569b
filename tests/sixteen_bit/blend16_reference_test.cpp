/*
 * Checks the one-pixel 16-bit blend, its decode and encode steps and its image form against
 * constants and formulas written out here. Samples are decoded to the range -1 to 1, blended at a
 * level and truncated back to 16 bits, so the expected values hang on where each rounding happens.
 * Each test has its own input and none depends on another having run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "core/composition.h"
#include "tests/reference/straightforward_blend16.h"

using namespace quillfen;

namespace {

struct worked_result {
    uint16_t base[3];
    uint16_t detail[3];
    int position;
    uint16_t expected[3];
};

// One-pixel 16-bit maps and what the blend makes of them at 16 bits.
const worked_result worked_results[] = {
    {{32768, 32768, 65535}, {32768, 32768, 65535}, 0, {32767, 32767, 65534}},
    {{32768, 32768, 65535}, {32768, 32768, 65535}, 256, {32768, 32768, 65534}},
    {{32768, 32768, 65535}, {65535, 32768, 32768}, 128, {47421, 32768, 62075}},
    {{32768, 32768, 65535}, {65535, 32768, 32768}, 256, {55937, 32768, 55937}},
    {{51400, 32768, 51400}, {51400, 32768, 51400}, 128, {61256, 32768, 48956}},
    {{15420, 15420, 56540}, {51400, 32768, 51400}, 256, {25743, 17051, 60648}},
    {{0, 0, 0}, {32768, 32768, 65535}, 0, {13849, 13849, 13849}},
};

TEST(Blend16Reference, GivesTheWorkedResults) {
    for (const worked_result& w : worked_results) {
        SCOPED_TRACE(testing::Message()
                     << "base " << w.base[0] << "," << w.base[1] << "," << w.base[2] << " detail "
                     << w.detail[0] << "," << w.detail[1] << "," << w.detail[2] << " position "
                     << w.position);
        uint16_t out[3] = {};
        // In the last row the base decodes to (-1, -1, -1) and position 0 leaves only its
        // renormalised form: each component is -0.57735, and (1 - 0.57735) / 2 * 65535 = 13849.17
        // truncates to 13849.
        blend_normal_pixel16(w.base, w.detail, level_from_position(w.position), out);
        EXPECT_EQ(out[0], w.expected[0]);
        EXPECT_EQ(out[1], w.expected[1]);
        EXPECT_EQ(out[2], w.expected[2]);
    }
}

// The decode rounds the double expression once, with the single nearest to
// 1/65535 (just below it) as the scale: 0 and 65535 give -1 and 1.
TEST(Blend16Reference, DecodesWithTheSingleNearestTo1Over65535) {
    // The scale is 2^-16 + 2^-32, held in double so that the product is not rounded to single
    // early. For 65535 it gives 1 - 2^-32, then 1 - 2^-31 after the shift and doubling, which the
    // one cast to float rounds to 1.
    const double scale = static_cast<double>(std::bit_cast<float>(uint32_t{0x37800080}));
    EXPECT_EQ(static_cast<float>(1.0 / 65535.0), std::bit_cast<float>(uint32_t{0x37800080}));
    for (uint32_t c = 0; c < 65536; ++c) {
        const float expected = static_cast<float>((c * scale - 0.5) * 2.0);
        ASSERT_EQ(decode_normal_component16(static_cast<uint16_t>(c)), expected) << c;
    }
    EXPECT_EQ(decode_normal_component16(0), -1.0f);
    EXPECT_EQ(decode_normal_component16(65535), 1.0f);
    EXPECT_EQ(decode_normal_component16(32768), 0x1p-16f);
}

TEST(Blend16Reference, EncodesTheLow16BitsOfTheTruncation) {
    EXPECT_EQ(encode_normal_component16(-1.0), 0);
    EXPECT_EQ(encode_normal_component16(0.0), 32767);  // 32767.5 truncated
    EXPECT_EQ(encode_normal_component16(1.0), 65535);
    EXPECT_EQ(encode_normal_component16(1.0 + 3.0 / 65535.0), 0);  // 65536.5: 65536 wraps
}

TEST(Blend16Reference, ImageFormKeepsAlphaAndMatchesThePixelForm) {
    // The maps have strides of 4 and 3 samples, so a loop that used one stride for both would read
    // the second pixel wrongly; the two alphas differ so that a fixed alpha would show.
    const uint16_t base[2 * 4] = {32768, 32768, 65535, 1234, 15420, 15420, 56540, 65535};
    const uint16_t detail[2 * 3] = {65535, 32768, 32768, 51400, 32768, 51400};
    uint16_t out[2 * 4] = {};
    blend_normals16_straightforward(base, 4, detail, 3, 2, 0.5f, out);
    for (int p = 0; p < 2; ++p) {
        uint16_t pixel[3];
        blend_normal_pixel16(base + 4 * p, detail + 3 * p, 0.5f, pixel);
        EXPECT_EQ(out[4 * p], pixel[0]);
        EXPECT_EQ(out[4 * p + 1], pixel[1]);
        EXPECT_EQ(out[4 * p + 2], pixel[2]);
        EXPECT_EQ(out[4 * p + 3], base[4 * p + 3]);
    }
}

}  // namespace
