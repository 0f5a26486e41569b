/*
 * Converts text between UTF-8, wide strings and file system paths. The two string conversions
 * decode one code point at a time and pass it to the matching append helper, putting U+FFFD in
 * place of whatever is malformed, so they never fail on bad input. The path conversions leave the
 * decoding to the standard library.
 */
#include "io/files/path_conversion.h"

#include <cstdint>

namespace quillfen {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Expects a code point already checked by the caller. U+20AC takes the three-byte form: E2, 82,
// AC.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void append_wide(std::wstring& out, char32_t code) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (code >= 0x10000) {
            // Where wchar_t has 16 bits, higher code points need a surrogate pair: U+1F600 has
            // offset F600, giving D83D and DE00.
            const char32_t offset = code - 0x10000;
            out += static_cast<wchar_t>(0xD800 + (offset >> 10));
            out += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(code);
}

bool is_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

}  // namespace

std::string to_narrow(std::wstring_view wide_path) {
    std::string out;
    out.reserve(wide_path.size());
    for (size_t i = 0; i < wide_path.size(); ++i) {
        char32_t code = static_cast<char32_t>(wide_path[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            code &= 0xFFFF;
            if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide_path.size()) {
                const char32_t low = static_cast<char32_t>(wide_path[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // The reverse of the split in append_wide: D83D and DE00 give 1F600. The extra
                    // increment skips the low half just used.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        // A surrogate still here had no partner, and UTF-8 has no form for it.
        if (is_surrogate(code) || code > 0x10FFFF) code = replacement_character;
        append_utf8(out, code);
    }
    return out;
}

std::wstring to_wide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        int length = 0;
        char32_t code = 0;
        // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
        // rejected as overlong.
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        }
        // A length of 0 means the byte cannot start a character, such as a stray continuation
        // byte. The size test keeps the loop inside the text.
        bool valid = length > 0 && i + static_cast<size_t>(length) <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (valid && (code < minimum || code > 0x10FFFF || is_surrogate(code))) valid = false;
        if (!valid) {
            append_wide(out, replacement_character);
            // Only one byte is skipped, so that good text after a broken start survives: E2 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        append_wide(out, code);
        i += static_cast<size_t>(length);
    }
    return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // The char8_t string tells the library that the bytes are UTF-8; plain char would be read in
    // the platform's native narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace quillfen
