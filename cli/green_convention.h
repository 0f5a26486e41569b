#pragma once

// The two green-channel conventions of normal maps and what a job does about them.

#include <optional>
#include <string>

namespace quillfen {

enum class green_convention {
    opengl,   // green points up (Y+): the maps are used as they are
    directx,  // green points down (Y-)
};

// The convention named `name` (opengl or directx, any case), or none.
std::optional<green_convention> green_convention_from_name(const std::string& name);

// Which greens a job inverts: the foreground's before the blend, when its
// convention differs from the background's, and the composite's after it,
// when the output's convention differs from the background's.
struct green_inversions {
    bool foreground = false;
    bool composite = false;
};

green_inversions inversions_for(green_convention background, green_convention foreground,
                                green_convention output);

}  // namespace quillfen
