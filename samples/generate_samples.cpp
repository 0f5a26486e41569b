// Draws the two sample normal maps: a base of bevelled bricks and a detail of
// fine grain with scratches. Both start as height fields and become
// tangent-space normals (X right, Y up, Z out of the surface).
//
//   generate_samples OUTPUT_FOLDER
//
// writes base_map.png and detail_map.png (1024 x 1024, RGB). The output is the
// same on every run and platform.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/image_data.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"

using namespace quillfen;

namespace {

// Both maps are square with this side. The bricks tile because 128 and 64 divide it and give 16
// rows, an even number, so the stagger continues across the top and bottom edges.
constexpr int map_size = 1024;

struct height_field {
    int size = map_size;
    std::vector<float> heights = std::vector<float>(map_size * map_size, 0.0f);
    // No wrapping here: x and y must already lie in 0 to size - 1.
    float& at(int x, int y) { return heights[static_cast<size_t>(y) * size + x]; }
    float wrapped(int x, int y) const {
        // The remainder of a negative number is negative in C++, so size is added before the
        // second one: -1 becomes 1023, and 1024 becomes 0.
        x = (x % size + size) % size;
        y = (y % size + size) % size;
        return heights[static_cast<size_t>(y) * size + x];
    }
};

// Small deterministic generator, so the maps do not depend on a library's <random>.
struct pcg32 {
    uint64_t state = 0x853c49e6748fea9bull;
    uint32_t next() {
        const uint64_t old = state;
        // The product is meant to overflow; unsigned arithmetic wraps modulo 2^64.
        state = old * 6364136223846793005ull + 1442695040888963407ull;
        const uint32_t shifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
        const uint32_t rotation = static_cast<uint32_t>(old >> 59u);
        // Rotates right by 0 to 31 bits. The mask turns the left shift of 32, undefined for a
        // 32-bit value, into 0 when the rotation is 0.
        return (shifted >> rotation) | (shifted << ((32 - rotation) & 31));
    }
    // Keeps the top 24 bits, which a float holds exactly, so the result is at least 0 and stays
    // below 1.
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
};

// Tileable value noise on a lattice of `cells` cells per side.
std::vector<float> value_noise(int cells, uint64_t seed) {
    pcg32 random;
    // Each seed gives its own starting state, so equal seeds repeat the same lattice.
    random.state ^= seed;
    std::vector<float> lattice(static_cast<size_t>(cells) * cells);
    for (float& v : lattice) v = random.unit();
    std::vector<float> out(static_cast<size_t>(map_size) * map_size);
    const float scale = static_cast<float>(cells) / map_size;
    for (int y = 0; y < map_size; ++y) {
        for (int x = 0; x < map_size; ++x) {
            const float fx = x * scale, fy = y * scale;
            const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            const float tx = fx - x0, ty = fy - y0;
            // Smooths the weights so that the slope is zero at lattice points and no creases show
            // in the normals: 0.25 becomes 0.15625.
            const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
            auto l = [&](int i, int j) {
                // The cell past the last one is the first again, which joins opposite edges of the
                // map.
                return lattice[static_cast<size_t>(j % cells) * cells + i % cells];
            };
            const float top = l(x0, y0) + (l(x0 + 1, y0) - l(x0, y0)) * sx;
            const float bottom = l(x0, y0 + 1) + (l(x0 + 1, y0 + 1) - l(x0, y0 + 1)) * sx;
            out[static_cast<size_t>(y) * map_size + x] = top + (bottom - top) * sy;
        }
    }
    return out;
}

height_field bricks() {
    constexpr int brick_width = 128, brick_height = 64, mortar = 6, bevel = 10;
    height_field field;
    const std::vector<float> grain = value_noise(64, 11);
    pcg32 random;
    std::vector<float> tilt_x(64), tilt_y(64);
    // The draws must keep this order, x before y for each brick, or the picture changes.
    for (int i = 0; i < 64; ++i)
        tilt_x[i] = (random.unit() - 0.5f) * 0.004f, tilt_y[i] = (random.unit() - 0.5f) * 0.004f;
    for (int y = 0; y < map_size; ++y) {
        const int row = y / brick_height;
        // Odd rows shift by half a brick, 64 pixels; the brick cut by the right edge continues at
        // the left.
        const int offset = (row % 2) * brick_width / 2;
        for (int x = 0; x < map_size; ++x) {
            const int shifted = (x + offset) % map_size;
            const int column = shifted / brick_width;
            const int bx = shifted % brick_width, by = y % brick_height;
            // Distance to the nearest joint, negative inside it. Across a brick, bx 0 to 2 and 125
            // to 127 are mortar, so neighbouring bricks share a joint 6 pixels wide.
            const int edge = std::min({bx - mortar / 2, brick_width - 1 - mortar / 2 - bx,
                                       by - mortar / 2, brick_height - 1 - mortar / 2 - by});
            float h = 0.0f;
            if (edge >= 0) {
                // The bevel rises along a quarter sine and meets the flat top without a crease:
                // edge 0 gives t = 0.1 and a height near 0.09, edge 9 and beyond give 0.6.
                const float t = std::min(1.0f, (edge + 1) / static_cast<float>(bevel));
                h = 0.6f * std::sin(t * 1.5707964f);
                // There are 128 bricks but 64 tilts, so rows 8 apart share theirs.
                const int id = (row * 8 + column) % 64;
                // Measured from the brick's centre, so the tilt leaves its mean height nearly
                // unchanged.
                h += tilt_x[id] * (bx - brick_width / 2) + tilt_y[id] * (by - brick_height / 2);
                h += 0.08f * grain[static_cast<size_t>(y) * map_size + x];
            } else {
                h = 0.05f * grain[static_cast<size_t>(y) * map_size + x];
            }
            field.at(x, y) = h;
        }
    }
    return field;
}

height_field scratches_and_grain() {
    height_field field;
    const std::vector<float> fine = value_noise(256, 23);
    const std::vector<float> finer = value_noise(512, 29);
    // The grain stays between 0 and 0.75, the finer octave at half the weight.
    for (size_t i = 0; i < field.heights.size(); ++i)
        field.heights[i] = 0.5f * fine[i] + 0.25f * finer[i];
    pcg32 random;
    random.state ^= 0x5eedull;
    for (int s = 0; s < 220; ++s) {
        const float x0 = random.unit() * map_size, y0 = random.unit() * map_size;
        const float angle = random.unit() * 6.2831855f;
        const float length = 40.0f + random.unit() * 260.0f;
        const float depth = 0.6f + random.unit() * 1.2f;
        const float dx = std::cos(angle), dy = std::sin(angle);
        // Half-pixel steps leave no gaps along the scratch at any angle.
        for (float t = 0; t < length; t += 0.5f) {
            const int cx = static_cast<int>(x0 + dx * t), cy = static_cast<int>(y0 + dy * t);
            // Zero at both ends and 1 halfway, so a scratch deepens and then runs out gradually.
            const float fade = std::sin(3.1415927f * t / length);
            for (int w = -1; w <= 1; ++w) {
                // A scratch that leaves the map comes back in on the opposite side, which keeps
                // the detail tileable.
                const int px = ((cx - static_cast<int>(dy * w)) % map_size + map_size) % map_size;
                const int py = ((cy + static_cast<int>(dx * w)) % map_size + map_size) % map_size;
                const float groove = depth * fade * (w == 0 ? 1.0f : 0.45f);
                // Taking the minimum keeps the deeper cut where scratches cross instead of adding
                // them up; the lowest possible height is 0.4 - 1.8 = -1.4.
                field.at(px, py) = std::min(field.at(px, py), 0.4f - groove);
            }
        }
    }
    return field;
}

uint8_t encode(float unit) {
    // Maps -1 to 0, 0 to 128 and 1 to 255; the clamp catches values that rounding carries past the
    // ends.
    const float v = std::clamp(unit * 0.5f + 0.5f, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// Normals from central differences; the image's y runs down, the normal's Y up.
image_data to_normal_map(const height_field& field, float strength) {
    image_data image = allocate_image(map_size, map_size, 3);
    for (int y = 0; y < map_size; ++y) {
        for (int x = 0; x < map_size; ++x) {
            // Wrapped neighbours make the normals match across the map's edges. With strength 6, a
            // rise of 0.1 per pixel to the right gives dx = 0.6 and a red byte of 62.
            const float dx = (field.wrapped(x + 1, y) - field.wrapped(x - 1, y)) * 0.5f * strength;
            const float dy = (field.wrapped(x, y + 1) - field.wrapped(x, y - 1)) * 0.5f * strength;
            // The normal leans away from rising ground. Y keeps its sign because image rows run
            // down while the normal's Y points up. With nz at 1 the length is never zero.
            const float nx = -dx, ny = dy, nz = 1.0f;
            const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            uint8_t* pixel = image.pixels + (static_cast<size_t>(y) * map_size + x) * 3;
            pixel[0] = encode(nx / length);
            pixel[1] = encode(ny / length);
            pixel[2] = encode(nz / length);
        }
    }
    return image;
}

bool write_map(const image_data& image, const std::string& path) {
    const operation_result saved =
        save_image_utf8(image, path, save_format::png, usable_core_count());
    if (saved) return true;
    std::fprintf(stderr, "generate_samples: %s: %s\n", path.c_str(), saved.reason.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: generate_samples OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The strengths scale the slopes, not the stored heights: a larger one tilts the normals
    // further from straight out.
    image_data base = to_normal_map(bricks(), 6.0f);
    image_data detail = to_normal_map(scratches_and_grain(), 1.5f);
    // The detail map is written only once the base map has been saved; a failure leaves any file
    // already written in place.
    const bool ok =
        write_map(base, folder + "/base_map.png") && write_map(detail, folder + "/detail_map.png");
    return ok ? 0 : 1;
}
