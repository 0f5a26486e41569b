#pragma once

// stb_image_write's writers called as the saving has always called them: the
// definition of the bytes our own encoders write, kept for tests and
// benchmarks.

#include <string>

#include "core/image_data.h"
#include "io/save_format.h"

// The file stb writes for `image` in `format` (PNG at its default compression,
// JPEG at quality 100, run-length Targa; BMP at 24 bits, a 4-channel image
// first blended onto magenta by its alpha). Empty when stb refuses the image
// or memory runs out.
std::string encode_with_stb(image_view image, save_format format);
