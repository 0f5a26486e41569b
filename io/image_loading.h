#pragma once

// Decoding image files, from disk or from memory, into 8-bit images.

#include <string>
#include <string_view>

#include "core/image_data.h"
#include "core/operation_result.h"

// A decoded image and how the load went: on success `image` holds the pixels
// (the holder owns them) and `result` is ok; on failure `image` is the empty
// record and `result` says why, in plain words.
struct loaded_image {
    image_data image;
    operation_result result;
};

// Decodes an image file (JPEG, PNG, BMP, GIF first frame, PSD, PIC, binary PPM
// and PGM up to 8 bits, Radiance HDR, TGA), recognised by content, into 8-bit
// samples, top row first. Grey images arrive as 3 channels and grey with alpha
// as 4, so every image loaded has 3 or 4 channels. Before decoding, the
// header is checked against the file: empty, truncated, damaged (a PNG
// checksum that fails, a structure that contradicts itself) and too large
// files (past 2 GiB of samples once widened) are refused without decoding.
loaded_image load_image(std::wstring_view path);

// The same with a UTF-8 path.
loaded_image load_image_utf8(std::string_view path);

// The same for a file's bytes held in memory, with the same checks.
loaded_image load_image_from_memory(std::string_view bytes);

// Widens a decoded 1- or 2-channel image to 3 or 4 channels (grey copied to red,
// green and blue; alpha kept), in place. 3- and 4-channel images are unchanged.
// Returns false, leaving the image as it was, when memory runs out.
bool expand_grey_to_colour(image_data& image);
