/*
 * Sends a file to the header check of its kind, in one of two scopes: the whole file before a
 * decode, or the header alone when only its statements are wanted. Both entry points empty the
 * header before the check runs. They differ on failure, where the header-only one empties it
 * again.
 */
#include "io/decode/image_header_check.h"

#include "io/decode/bmp_header_check.h"
#include "io/decode/gif_header_check.h"
#include "io/decode/hdr_header_check.h"
#include "io/decode/jpeg_header_check.h"
#include "io/decode/pic_header_check.h"
#include "io/decode/png_chunk_check.h"
#include "io/decode/pnm_header_check.h"
#include "io/decode/psd_header_check.h"
#include "io/decode/tga_header_check.h"

namespace quillfen {

namespace {

// The GIF check takes no scope, as it reads the same few bytes either way. An unknown kind leaves
// the switch and is refused below it.
operation_result check_kind(byte_source& source, image_kind kind, check_scope scope,
                            image_header& header) {
    switch (kind) {
        case image_kind::png:
            return check_png_chunks(source, scope, header);
        case image_kind::bmp:
            return check_bmp_header(source, scope, header);
        case image_kind::gif:
            return check_gif_header(source, header);
        case image_kind::psd:
            return check_psd_header(source, scope, header);
        case image_kind::pic:
            return check_pic_header(source, scope, header);
        case image_kind::jpeg:
            return check_jpeg_header(source, scope, header);
        case image_kind::pnm:
            return check_pnm_header(source, scope, header);
        case image_kind::hdr:
            return check_hdr_header(source, scope, header);
        case image_kind::tga:
            return check_tga_header(source, scope, header);
        case image_kind::unknown:
            break;
    }
    return failed(result_code::not_an_image, "not an image format that can be read");
}

}  // namespace

operation_result check_image_header(byte_source& source, image_kind kind, image_header& header) {
    header = image_header{};
    // The header may stay filled on failure: the HDR check, for one, has stored the size by the
    // time it refuses a bad row.
    return check_kind(source, kind, check_scope::whole_file, header);
}

operation_result read_image_header(byte_source& source, image_kind kind, image_header& header) {
    header = image_header{};
    operation_result result = check_kind(source, kind, check_scope::header, header);
    // Drops whatever a check stored before it refused the file, so that a caller gets no size from
    // a failed check.
    if (!result.ok()) header = image_header{};
    return result;
}

}  // namespace quillfen
