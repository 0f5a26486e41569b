#include "io/decode/hdr_header_check.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "io/decode/header_check_support.h"
#include "io/decode/image_limits.h"

namespace quillfen {

namespace {

// One header line as the decoder reads and compares it (at most 1023
// characters kept).
std::string hdr_token(source_cursor& cursor) {
    std::string token;
    int c = static_cast<int>(next_u8(cursor));
    while (!at_end(cursor) && c != '\n') {
        token += static_cast<char>(c);
        if (token.size() == 1023) {
            while (!at_end(cursor) && next_u8(cursor) != '\n') {
            }
            break;
        }
        c = static_cast<int>(next_u8(cursor));
    }
    // The decoder compares lines as C strings: a line ends at its first NUL.
    return std::string(token.c_str());
}

}  // namespace

operation_result check_hdr_header(byte_source& source, check_scope scope, image_header& header) {
    source_cursor cursor{&source};
    hdr_token(cursor);  // the signature, already matched
    bool known_format = false;
    for (;;) {
        const std::string token = hdr_token(cursor);
        if (token.empty()) break;
        if (token == "FORMAT=32-bit_rle_rgbe") known_format = true;
    }
    if (!known_format) return succeeded();  // the decoder refuses it
    const std::string sizes = hdr_token(cursor);
    if (sizes.compare(0, 3, "-Y ") != 0) return succeeded();  // the decoder refuses it
    const char* text = sizes.c_str() + 3;
    char* end = nullptr;
    const long long height = std::strtoll(text, &end, 10);
    text = end;
    while (*text == ' ') ++text;
    if (std::strncmp(text, "+X ", 3) != 0) return succeeded();  // the decoder refuses it
    const long long width = std::strtoll(text + 3, nullptr, 10);
    if (width < 0 || height < 0) return damaged_file("the Radiance image has a negative size");
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    if (const operation_result size = check_image_size(w, h, 3); !size.ok()) return size;
    header = image_header{w, h, 3};
    if (scope == check_scope::header) return succeeded();
    const uint64_t pixels = w * h;
    if (w < 8 || w >= 32768) {
        if (bytes_left(cursor) < pixels * 4) return truncated_file();
        return succeeded();
    }
    for (uint64_t y = 0; y < h; ++y) {
        const uint32_t c1 = next_u8(cursor);
        const uint32_t c2 = next_u8(cursor);
        uint32_t length = next_u8(cursor);
        if (c1 != 2 || c2 != 2 || (length & 0x80) != 0) {
            // Not run-length: the decoder reads the rest of the image flat,
            // from this pixel on, as pixels 1 onwards of the whole image.
            next_u8(cursor);
            if (cursor.past_end || bytes_left(cursor) < (pixels - 1) * 4) return truncated_file();
            return succeeded();
        }
        length = (length << 8) | next_u8(cursor);
        if (cursor.past_end) return truncated_file();
        if (length != w) return damaged_file("a Radiance row has the wrong length");
        for (int plane = 0; plane < 4; ++plane) {
            uint64_t x = 0;
            while (x < w) {
                uint32_t count = next_u8(cursor);
                if (cursor.past_end) return truncated_file();
                const bool run = count > 128;
                if (run) count -= 128;
                if (count > w - x) return damaged_file("a Radiance run passes its row");
                skip_bytes(cursor, run ? 1 : count);
                if (cursor.past_end) return truncated_file();
                x += count;
            }
        }
    }
    return succeeded();
}

}  // namespace quillfen
