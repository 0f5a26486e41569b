/*
 * Reads convention names and decides which greens to invert, with the background's convention as
 * the reference.
 */
#include "cli/green_convention.h"

#include <cctype>

namespace quillfen {

std::optional<green_convention> green_convention_from_name(const std::string& name) {
    std::string key = name;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == "opengl") return green_convention::opengl;
    if (key == "directx") return green_convention::directx;
    return std::nullopt;
}

green_inversions inversions_for(green_convention background, green_convention foreground,
                                green_convention output) {
    return green_inversions{foreground != background, output != background};
}

}  // namespace quillfen
