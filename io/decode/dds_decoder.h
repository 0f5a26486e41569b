#pragma once

// Reading a DDS file's first level as a normal map.

#include "io/decode/byte_source.h"
#include "io/decode/loaded_image.h"

namespace quillfen {

// Checks the header (io/decode/dds_header_check.h) and decodes the first level: a
// BC5 texture as 3 channels, X and Y from its two channels and Z rebuilt as
// engines rebuild it, z = sqrt(max(0, 1 - x^2 - y^2)) with x and y in
// [-1, 1], written as the byte nearest (z + 1) / 2 * 255; 8-bit RGBA and BGRA
// as 4 channels when the file has alpha and 3 otherwise. Fails with the
// header check's result, with out_of_memory, or with file_error when a read
// fails.
loaded_image decode_dds(byte_source& source);

}  // namespace quillfen
