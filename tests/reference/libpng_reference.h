#pragma once

// libpng behind the 16-bit image record: the anchor the 16-bit PNG writer is
// measured against and a second decoder its files are read back with. Linked
// by the native tests and the benchmarks only.

#include <cstdio>
#include <string>

#include "core/image16.h"

namespace quillfen {

// Writes `image` to `file` as libpng does at its defaults (16-bit samples,
// compression level 6, the adaptive choice among all five filters), on one
// thread. False when libpng fails.
bool write_png16_with_libpng(image16_view image, std::FILE* file);

// The same file in memory; empty on failure.
std::string encode_png16_with_libpng(image16_view image);

// Decodes a PNG file of 16-bit samples as libpng reads it (no transformations
// but the byte order). The empty record when libpng refuses the file or its
// samples are not 16-bit.
image16_data decode_png16_with_libpng(const std::string& file);

}  // namespace quillfen
