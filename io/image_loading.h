#pragma once

#include <string>
#include <string_view>

#include "core/image_data.h"

// Decodes an image file (JPEG, PNG, BMP, GIF first frame, PSD, PIC, binary PPM
// and PGM up to 8 bits, Radiance HDR, TGA), recognised by content, into 8-bit
// samples, top row first. Grey images arrive as 3 channels and grey with alpha
// as 4, so every image loaded has 3 or 4 channels. The caller owns the pixels.
// On failure returns the empty record and, when `failure_reason` is given,
// sets it to a short plain-language reason.
image_data load_image(std::wstring_view path, std::string* failure_reason = nullptr);

// The same with a UTF-8 path.
image_data load_image_utf8(std::string_view path, std::string* failure_reason = nullptr);

// Widens a decoded 1- or 2-channel image to 3 or 4 channels (grey copied to red,
// green and blue; alpha kept), in place. 3- and 4-channel images are unchanged.
// Returns false, leaving the image as it was, when memory runs out.
bool expand_grey_to_colour(image_data& image);
