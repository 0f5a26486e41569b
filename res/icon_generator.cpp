// Draws the program's icons and writes them as .ico files. The build uses the
// committed output; run this again only when the artwork changes:
//   g++ -std=c++20 -O2 res/icon_generator.cpp -o icon_generator
//   ./icon_generator res/icons
//
// The artwork is what the program works on: a sphere painted as a tangent-space
// normal map (each pixel's colour is its surface normal), with a ring of small
// bumps laid over it for the detailed variants.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

// Normal of the unit sphere at (x, y) in [-1, 1], plus optional bumps, or
// nothing outside the disc.
bool sphere_normal(double x, double y, bool bumps, double n[3]) {
    const double rr = x * x + y * y;
    if (rr >= 1.0) return false;
    n[0] = x;
    n[1] = -y;  // image rows run downwards; normal maps point green up
    n[2] = std::sqrt(1.0 - rr);
    if (bumps) {
        // Eight small domes on a ring, tilting the normal away from their centres.
        for (int k = 0; k < 8; ++k) {
            const double angle = k * 3.14159265358979323846 / 4.0;
            const double cx = 0.55 * std::cos(angle), cy = 0.55 * std::sin(angle);
            const double dx = x - cx, dy = y - cy;
            const double d2 = (dx * dx + dy * dy) / (0.16 * 0.16);
            if (d2 < 1.0) {
                const double strength = 0.9 * std::sqrt(1.0 - d2);
                n[0] += dx / 0.16 * strength;
                n[1] -= dy / 0.16 * strength;
            }
        }
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int i = 0; i < 3; ++i) n[i] /= length;
    }
    return true;
}

// One pixel, supersampled 4 x 4 so the rim is smooth.
rgba shade(int px, int py, int size, bool bumps) {
    rgba sum;
    constexpr int steps = 4;
    for (int sy = 0; sy < steps; ++sy) {
        for (int sx = 0; sx < steps; ++sx) {
            const double x = ((px + (sx + 0.5) / steps) / size) * 2.0 - 1.0;
            const double y = ((py + (sy + 0.5) / steps) / size) * 2.0 - 1.0;
            double n[3];
            // A little margin keeps the rim off the icon's edge.
            if (!sphere_normal(x / 0.94, y / 0.94, bumps, n)) continue;
            sum.r += n[0] * 0.5 + 0.5;
            sum.g += n[1] * 0.5 + 0.5;
            sum.b += n[2] * 0.5 + 0.5;
            sum.a += 1.0;
        }
    }
    if (sum.a > 0) {
        sum.r /= sum.a;
        sum.g /= sum.a;
        sum.b /= sum.a;
    }
    sum.a /= steps * steps;
    return sum;
}

uint8_t to_byte(double v) {
    const double scaled = std::floor(v * 255.0 + 0.5);
    return static_cast<uint8_t>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
}

void put_u16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32(std::string& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// One icon image: a 32-bit BITMAPINFOHEADER image with its AND mask.
std::string icon_image(int size, bool bumps) {
    std::string out;
    const uint32_t mask_row = ((size + 31) / 32) * 4;
    put_u32(out, 40);
    put_u32(out, size);
    put_u32(out, size * 2);  // colour image and mask stacked
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 0);
    put_u32(out, size * size * 4 + mask_row * size);
    for (int i = 0; i < 4; ++i) put_u32(out, 0);
    std::vector<uint8_t> mask(mask_row * size, 0);
    for (int row = size - 1; row >= 0; --row) {  // bottom-up
        for (int x = 0; x < size; ++x) {
            const rgba c = shade(x, row, size, bumps);
            const uint8_t alpha = to_byte(c.a);
            // Premultiplication is not used by icons; store straight colour.
            out.push_back(static_cast<char>(to_byte(c.b)));
            out.push_back(static_cast<char>(to_byte(c.g)));
            out.push_back(static_cast<char>(to_byte(c.r)));
            out.push_back(static_cast<char>(alpha));
            if (alpha < 128) {
                const int mask_y = size - 1 - row;
                mask[mask_y * mask_row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    out.append(mask.begin(), mask.end());
    return out;
}

std::string icon_file(const std::vector<int>& sizes, bool bumps) {
    std::string header;
    put_u16(header, 0);
    put_u16(header, 1);
    put_u16(header, static_cast<uint32_t>(sizes.size()));
    std::string images;
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
    for (int size : sizes) {
        const std::string image = icon_image(size, bumps);
        header.push_back(static_cast<char>(size));
        header.push_back(static_cast<char>(size));
        header.push_back(0);  // no palette
        header.push_back(0);
        put_u16(header, 1);
        put_u16(header, 32);
        put_u32(header, static_cast<uint32_t>(image.size()));
        put_u32(header, offset);
        offset += static_cast<uint32_t>(image.size());
        images += image;
    }
    return header + images;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_generator OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct output {
        const char* name;
        std::vector<int> sizes;
        bool bumps;
    };
    const output outputs[] = {
        {"application.ico", {48, 32, 16}, true},  // group 107
        {"plain_sphere.ico", {32, 16}, false},    // group 108
        {"small.ico", {16}, true},                // group 110, the window's icon
        {"about.ico", {32}, true},                // 128, the About box
    };
    for (const output& o : outputs) {
        const std::string path = folder + "/" + o.name;
        if (!write_file(path, icon_file(o.sizes, o.bumps))) {
            std::fprintf(stderr, "icon_generator: %s: cannot write\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
