#pragma once

// Checks made on an image file's header before it is decoded: which decoder
// the bytes go to, and whether what the header promises fits in the file, in
// a composite and in what the decoder handles safely.

#include "core/operation_result.h"
#include "io/decode/byte_source.h"
#include "io/decode/image_header.h"
#include "io/decode/image_kind.h"

namespace quillfen {

// Refuses, before decoding, a file whose header promises more pixels than its
// bytes can make (truncated), more than a loaded image may hold (too_large),
// no pixels or a structure that contradicts itself (damaged), or a variant
// that is not supported. Succeeds when nothing is found; the decoder then has
// the last word. Fills `header` with what the header states when it states it.
operation_result check_image_header(byte_source& source, image_kind kind, image_header& header);

// The same checks made on the header alone, which fill `header`. It is left
// empty on failure, and where the file is of a variant that the decoder
// refuses on its own before it states a size.
operation_result read_image_header(byte_source& source, image_kind kind, image_header& header);

}  // namespace quillfen
