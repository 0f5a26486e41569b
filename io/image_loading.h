#pragma once

// Decoding image files, from disk or from memory, into 8-bit images.

#include <string>
#include <string_view>

#include "io/decode/loaded_image.h"

namespace quillfen {

// Decodes an image file (JPEG, PNG, BMP, GIF first frame, PSD, PIC, binary PPM
// and PGM, Radiance HDR, TGA), recognised by content, top row first. PNG, PSD
// and PNM files of 16-bit samples give images of depth 16 (each sample a
// uint16_t in the machine's order); every other file gives 8-bit samples.
// Grey images arrive as 3 channels and grey with alpha as 4, so every image
// loaded has 3 or 4 channels. Before decoding, the header is checked against
// the file: empty, truncated, damaged (a PNG checksum that fails, a structure
// that contradicts itself) and too large files (past 2 GiB of samples once
// widened, counted in bytes) are refused without decoding.
loaded_image load_image(std::wstring_view path);

// The same with a UTF-8 path.
loaded_image load_image_utf8(std::string_view path);

// The same for a file's bytes held in memory, with the same checks.
loaded_image load_image_from_memory(std::string_view bytes);

}  // namespace quillfen
