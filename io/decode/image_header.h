#pragma once

// What a header check states of a file, and how far it reads.

#include <cstdint>

namespace quillfen {

// What a checked header states: the sizes, the channels the decoder makes of
// the file before any widening (1 to 4) and the bits of each sample loaded
// (16 for PNG, Photoshop and PNM files of 16-bit samples, else 8).
struct image_header {
    uint64_t width = 0;
    uint64_t height = 0;
    int channels = 0;
    int depth = 8;
};

// How far a check reads: the header alone (sizes and variant), or the whole
// file as the decoder would.
enum class check_scope { header, whole_file };

}  // namespace quillfen
