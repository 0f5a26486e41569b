/*
 * Checks an image against a save format, then runs the matching encoder with a sink that decides
 * where the bytes go: a replacement file, a stream or a string. Each way of saving calls
 * check_image_for_format before run_encoder, because the dispatch itself tests neither sizes nor
 * depth support. The encoders push bytes through a sink that returns nothing, so write failures
 * are picked up after encoding, by the commit or by the stream's state.
 */
#include "io/image_saving.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "io/encode/bmp_encoder.h"
#include "io/encode/dds/dds_encoder.h"
#include "io/encode/encoder_input.h"
#include "io/encode/jpeg/jpeg_encoder.h"
#include "io/encode/png/png16_encoder.h"
#include "io/encode/png/png_encoder.h"
#include "io/encode/targa_encoder.h"
#include "io/files/file_replacement.h"
#include "io/files/path_conversion.h"

namespace quillfen {

namespace {

// Runs the encoder for `format`, which hands its bytes to `sink`, and returns
// its result as it is.
operation_result run_encoder(image_view image, save_format format, int workers,
                             const byte_sink& sink) {
    // Tested before the switch, whose PNG case takes the other encoder; a 16-bit DDS goes through
    // the switch with its depth in `image`.
    if (image.depth == 16 && format == save_format::png)
        return write_png16(
            image16_view{image.width, image.height, image.channels, samples16(image)}, sink,
            workers);
    switch (format) {
        case save_format::bmp:
            return write_bmp(image, sink, workers);
        case save_format::png:
            return write_png(image, sink, workers);
        case save_format::jpeg:
            return write_jpeg(image, sink, workers);
        case save_format::targa:
            return write_targa(image, sink, workers);
        case save_format::dds:
            return write_dds(image, sink, workers);
    }
    // Reached when the value matches no enumerator, as a cast from an integer can give.
    return failed(result_code::invalid_request, "unknown file format");
}

// Keep these cases in step with run_encoder. A format listed only there would make
// check_image_for_format start a real encoder with an empty sink, on an image not yet checked.
bool is_known_format(save_format format) {
    switch (format) {
        case save_format::bmp:
        case save_format::png:
        case save_format::jpeg:
        case save_format::targa:
        case save_format::dds:
            return true;
    }
    return false;
}

}  // namespace

int32_t largest_side_for_format(save_format format) {
    switch (format) {
        case save_format::jpeg:
        case save_format::targa:
            return 65535;
        case save_format::bmp:
        case save_format::png:
        case save_format::dds:
            break;
    }
    return std::numeric_limits<int32_t>::max();
}

operation_result check_image_for_format(image_view image, save_format format) {
    // For an unknown format run_encoder gets past its switch without touching the image or the
    // empty sink, so the refusal is worded in one place.
    if (!is_known_format(format)) return run_encoder(image, format, 1, {});
    if (operation_result check = check_image_to_encode(image); !check) return check;
    if (image.depth != 8 && image.depth != 16)
        return failed(result_code::invalid_request, "there is no image to save");
    // Only PNG files here hold 16-bit samples, and DDS files are made from
    // them (their blocks chosen against the 16-bit samples); the others are
    // written from 8-bit images, made so by the caller.
    if (image.depth == 16 && format != save_format::png && format != save_format::dds)
        return failed(result_code::invalid_request,
                      std::string("16-bit images are saved only as PNG or DDS, not as ") +
                          save_format_name(format));
    // The encoders address samples with int offsets.
    const size_t bytes = image_byte_count(image.width, image.height, image.channels, image.depth);
    // The limit is 2,147,483,647 bytes: 20000 x 20000 with 3 channels takes 1,200,000,000 at depth
    // 8 and passes, but 2,400,000,000 at depth 16 and is refused.
    if (bytes == 0 || bytes > static_cast<size_t>(std::numeric_limits<int>::max()))
        return failed(result_code::too_large_for_format);
    // A small image can still have too long a side: 70000 x 10 passes the byte limit but exceeds
    // the 65535 of JPEG and Targa.
    return check_sides_for_format(image, save_format_name(format), largest_side_for_format(format));
}

operation_result save_image(image_view image, std::wstring_view path, save_format format,
                            int workers) {
    return save_image_utf8(image, to_narrow(path), format, workers);
}

operation_result save_image_utf8(image_view image, std::string_view path, save_format format,
                                 int workers) {
    // Checked before the replacement begins, so a refused image starts no file work.
    if (operation_result check = check_image_for_format(image, format); !check) return check;
    if (path.empty()) return failed(result_code::invalid_request, "no file name was given");

    file_replacement file;
    if (operation_result begun = begin_file_replacement(file, path_from_utf8(path)); !begun)
        return begun;
    // An encoder failure returns before the commit, so the incomplete output is not put in place
    // of the target.
    if (operation_result encoded = run_encoder(
            image, format, workers,
            [&](const uint8_t* bytes, size_t size) { write_to_replacement(file, bytes, size); });
        !encoded)
        return encoded;
    return commit_file_replacement(file);
}

operation_result save_image_to_stream(image_view image, save_format format, int workers,
                                      std::ostream& out) {
    if (operation_result check = check_image_for_format(image, format); !check) return check;
    // Bytes go out as they are made, so a failure part-way leaves those already written in `out`.
    if (operation_result encoded = run_encoder(image, format, workers,
                                               [&](const uint8_t* bytes, size_t size) {
                                                   out.write(reinterpret_cast<const char*>(bytes),
                                                             static_cast<std::streamsize>(size));
                                               });
        !encoded)
        return encoded;
    // Flushed before the test, since buffered bytes may fail only now. A stream that failed
    // earlier stays failed and ignores later writes, so one test covers them all.
    out.flush();
    if (!out) return failed(result_code::file_error, "the output could not be written");
    return succeeded();
}

std::string encode_image(image_view image, save_format format, int workers) {
    std::string bytes;
    if (!check_image_for_format(image, format)) return bytes;
    // The sink may have appended bytes before the encoder failed; they are cleared so that a
    // partial image is not taken for a whole one.
    if (!run_encoder(image, format, workers, [&](const uint8_t* data, size_t size) {
            bytes.append(reinterpret_cast<const char*>(data), size);
        }))
        bytes.clear();
    return bytes;
}

}  // namespace quillfen
