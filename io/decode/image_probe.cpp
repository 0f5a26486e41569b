/*
 * Finds an image's size and channels without decoding its pixels, from a file or from bytes in
 * memory. Both ways open a byte source and hand it to one routine, which sends DDS files to their
 * own check and others through identification and the header-only check. The size is emptied first
 * and filled last, so it stays empty when the result is false.
 */
#include "io/decode/image_probe.h"

#include "io/decode/byte_source.h"
#include "io/decode/dds_header_check.h"
#include "io/decode/image_header_check.h"
#include "io/files/file_reading.h"
#include "io/files/path_conversion.h"

namespace quillfen {

namespace {

bool probe_source(byte_source& source, image_size& size) {
    size = image_size{};
    if (source_read_failed(source) || source_size(source) == 0) return false;
    if (is_dds_file(source)) {  // DDS: checked by its own header check
        dds_layout layout;
        if (!check_dds_header(source, layout) || source_read_failed(source)) return false;
        // As stored: BC5's two channels, or the four bytes of each pixel.
        size = image_size{static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height),
                          layout.pixels == dds_pixels::bc5 ? 2 : 4};
        return true;
    }
    image_header header;
    // A check can succeed without stating a size, as the HDR one does for a file the decoder will
    // refuse; the zero sides then make the probe fail.
    const operation_result result = read_image_header(source, identify_image_kind(source), header);
    // A checked size is at most 16,777,216 a side.
    if (!result.ok() || source_read_failed(source) || header.width == 0 || header.height == 0)
        return false;
    size = image_size{static_cast<int32_t>(header.width), static_cast<int32_t>(header.height),
                      header.channels, header.depth};
    return true;
}

}  // namespace

bool probe_image_size_utf8(std::string_view path, image_size& size) {
    // Emptied here too, since a file that cannot be opened never reaches probe_source.
    size = image_size{};
    const auto file = open_for_reading(path_from_utf8(path));
    if (!file) return false;
    byte_source source;
    // The source gets the bare handle, so `file` must stay open until the probe is done.
    open_file_source(source, file.get());
    return probe_source(source, size);
}

bool probe_image_size_from_memory(std::string_view bytes, image_size& size) {
    byte_source source;
    open_memory_source(source, bytes);
    return probe_source(source, size);
}

}  // namespace quillfen
