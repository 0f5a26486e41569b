#pragma once

// Writing an image in one of the save formats: to a file, to a stream, or into memory.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/save_format.h"

namespace quillfen {

// The longest side, in pixels, that `format` can record: Targa and JPEG keep
// width and height in 16 bits.
int32_t largest_side_for_format(save_format format);

// Whether `image` can be written in `format`: ok, or why not (no image, an
// unknown format, sizes the format cannot hold, 16-bit samples in another
// format than PNG or DDS). Reads no pixel.
operation_result check_image_for_format(image_view image, save_format format);

// Writes `image` to `path` in `format` (BMP, PNG, JPEG at quality 100,
// run-length Targa); the name's extension plays no part. An image of depth 16
// is written as a PNG of 16-bit samples, or as a DDS whose blocks are chosen
// against its 16-bit samples, and only so (other formats refuse it:
// invalid_request); 8-bit images give 8-bit files. BMP is always 24-bit,
// a 4-channel image blended onto magenta by its alpha. The file is written
// beside the target under a temporary name and put in place only once every
// byte has reached the disk, so a failure leaves an existing file as it was and
// no partial file behind. A symbolic link is written through: the file it names
// is replaced and the link kept. An existing target that is not a regular file
// is refused. The result's reason is a short plain-language text. The encoder
// runs on up to `workers` threads (fewer than 1 counts as 1); the bytes do not
// depend on how many.
operation_result save_image(image_view image, std::wstring_view path, save_format format,
                            int workers);

// The same with a UTF-8 path.
operation_result save_image_utf8(image_view image, std::string_view path, save_format format,
                                 int workers);

// Writes `image` in `format` to `out` as it comes from the encoder, for a pipe
// or standard output; flushes `out` at the end.
operation_result save_image_to_stream(image_view image, save_format format, int workers,
                                      std::ostream& out);

// Encodes `image` in `format` into memory, as save_image would write it.
// Returns an empty string on failure.
std::string encode_image(image_view image, save_format format, int workers);

}  // namespace quillfen
