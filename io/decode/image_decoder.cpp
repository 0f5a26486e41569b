/*
 * Turns a byte source into a loaded image or a refusal that gives its reason. DDS files go to
 * their own decoder. For other files the header check comes first, then stb_image pulls the bytes
 * through three callbacks that share one reader, and what it returns is checked again before grey
 * is widened to colour. Whether the source failed is asked after the check and again after the
 * decode, so that a read error is not reported as damage. A refusal made once pixels exist
 * releases them first.
 */
#include "io/decode/image_decoder.h"

#include <stb_image.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "io/decode/dds_decoder.h"
#include "io/decode/dds_header_check.h"
#include "io/decode/decoder_failure.h"
#include "io/decode/image_header_check.h"
#include "io/decode/image_limits.h"
#include "io/files/file_errors.h"

namespace quillfen {

namespace {

// The decoder reads through these callbacks, so that a read beyond the end of
// the data, which the decoder would otherwise fill with zeros, is noticed.
struct decoder_reader {
    byte_source* source = nullptr;
    // Offset of the next byte to hand out; a skip can move it past the end of the source.
    uint64_t position = 0;
    // Set by a read that yields nothing or a skip that passes the end, and not cleared again
    // during a decode.
    bool read_past_end = false;
};

// A partly filled read is not flagged: stb_image reads a buffer at a time, and the last one is
// normally short. Only a read that gives no bytes at all counts as passing the end.
int read_callback(void* user, char* data, int size) {
    auto* reader = static_cast<decoder_reader*>(user);
    const size_t count = read_source(*reader->source, reader->position,
                                     reinterpret_cast<uint8_t*>(data), static_cast<size_t>(size));
    reader->position += count;
    if (count == 0) reader->read_past_end = true;
    return static_cast<int>(count);
}

// Landing exactly on the end is allowed: in a source of 100 bytes, position 100 passes and 101
// sets the flag.
void skip_callback(void* user, int count) {
    auto* reader = static_cast<decoder_reader*>(user);
    if (count < 0) return;
    reader->position += static_cast<uint64_t>(count);
    if (reader->position > source_size(*reader->source)) reader->read_past_end = true;
}

// A failed source counts as ended too, so that a decoder loop waiting for the end does not go on
// asking for bytes.
int eof_callback(void* user) {
    const auto* reader = static_cast<decoder_reader*>(user);
    return reader->position >= source_size(*reader->source) || source_read_failed(*reader->source);
}

// Compares whole texts, so a reason that merely contains a listed one does not match.
bool reason_is_one_of(const std::string& text, std::initializer_list<const char*> reasons) {
    for (const char* reason : reasons)
        if (text == reason) return true;
    return false;
}

// The decoder's failure text turned into a result that names the cause.
operation_result describe_decoder_failure(const char* reason) {
    // A null reason becomes the empty text, which ends as the plain damaged message.
    const std::string text = reason != nullptr ? reason : "";
    if (text == "unknown image type")
        return failed(result_code::not_an_image, "not an image format that can be read");
    if (text == "outofmem")
        return failed(result_code::out_of_memory, "not enough memory to decode the image");
    if (reason_is_one_of(text, {"too large", "too large image", "output buffer limit"}))
        return failed(result_code::too_large, "the image is too large");
    // These must equal stb_image's own texts to the letter; a reason that matches no list falls
    // through and is reported as damage, with its text in brackets.
    if (reason_is_one_of(
            text, {"BMP RLE", "BMP JPEG/PNG", "1/2/4/8/16-bit only", "only 8-bit",
                   "no header height", "unsupported bit depth", "wrong color format",
                   "wrong channel count", "wrong version", "bad compression", "unsupported format",
                   "unsupported data layout", "unknown BMP", "max value > 65535", "unsupported"}))
        return failed(result_code::unsupported_image,
                      "the image is of a kind that is not supported (" + text + ")");
    if (text.empty()) return failed(result_code::damaged, "the file is damaged");
    return failed(result_code::damaged, "the file is damaged (" + text + ")");
}

// PNM files store 16-bit samples most significant byte first; the decoder
// copies their bytes as they are, so each sample is put in the machine's order.
void samples_from_big_endian(image_data& image) {
    // Only a little-endian machine needs the swap: file bytes 12 34 are loaded there as 0x3412 and
    // become 0x1234.
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t* samples = samples16(image);
        const size_t count =
            image_byte_count(image.width, image.height, image.channels, 16) / sizeof(uint16_t);
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<uint16_t>((samples[i] >> 8) | (samples[i] << 8));
    }
}

// Drops the fourth sample of every pixel, in place.
void drop_alpha(image_data& image) {
    const size_t pixels = image_byte_count(image.width, image.height, 1);
    // Goes forwards, as pixel i moves down from byte 4i to byte 3i and so never lands on a pixel
    // still to be read. Pixel 1 goes from bytes 4-6 to bytes 3-5; that overlap is why this is
    // memmove and not memcpy.
    for (size_t i = 0; i < pixels; ++i) std::memmove(image.pixels + 3 * i, image.pixels + 4 * i, 3);
    image.channels = 3;
}

loaded_image refused(operation_result result) {
    return loaded_image{image_data{}, std::move(result)};
}

// Why a source's read failed.
loaded_image read_failure(const byte_source& source) {
    // A source that shrank gets a text of its own; any other failure is worded as EIO, the general
    // I/O error.
    return refused(failed(result_code::file_error, source_file_shrank(source)
                                                       ? "the file changed while it was read"
                                                       : describe_file_error(EIO)));
}

}  // namespace

loaded_image decode_image(byte_source& source) {
    // Asked before the size and the content, since a source that cannot be read could pass for an
    // empty or unknown file.
    if (source_read_failed(source)) return read_failure(source);
    if (source_size(source) == 0)
        return refused(failed(result_code::empty_file, "the file is empty"));
    if (is_dds_file(source)) return decode_dds(source);  // DDS: read here, not by the decoder
    const image_kind kind = identify_image_kind(source);
    image_header header;
    operation_result checked = check_image_header(source, kind, header);
    // Comes before the check's own result, because bytes that could not be read look to the check
    // like a truncated or damaged file.
    if (source_read_failed(source)) return read_failure(source);
    if (!checked.ok()) return refused(std::move(checked));

    decoder_reader reader{&source};
    const stbi_io_callbacks callbacks{read_callback, skip_callback, eof_callback};
    // Asked for its own channel count, the PIC decoder converts a block it has
    // already freed when a file fails; asked for four, it hands the failure on.
    const int wanted_channels = kind == image_kind::pic ? 4 : 0;
    // 16-bit PNG, Photoshop and PNM files, as their checked headers state:
    // the decoder's own test misreads Photoshop headers where its unused
    // reads are compiled out.
    const bool sixteen_bits = header.depth == 16;
    clear_decoder_failure_reason();
    image_data image;
    int file_channels = 0;
    if (sixteen_bits) {
        image.pixels = reinterpret_cast<uint8_t*>(stbi_load_16_from_callbacks(
            &callbacks, &reader, &image.width, &image.height, &file_channels, wanted_channels));
        image.depth = 16;
    } else {
        image.pixels = stbi_load_from_callbacks(&callbacks, &reader, &image.width, &image.height,
                                                &file_channels, wanted_channels);
    }
    // file_channels tells what the file holds, but the buffer has the wanted count wherever one
    // was asked for.
    image.channels = wanted_channels != 0 ? wanted_channels : file_channels;
    if (source_read_failed(source)) {
        release_image(image);
        return read_failure(source);
    }
    // The reader's flag is asked before the decoder's reason: a decoder that ran out of bytes may
    // complain of something else, such as a bad code.
    if (image.pixels == nullptr) {
        if (reader.read_past_end)
            return refused(failed(result_code::truncated, "the file is truncated"));
        return refused(describe_decoder_failure(stbi_failure_reason()));
    }
    // The decoder was content, but part of the pixels may come from the zeros it supplies after
    // the end of the data.
    if (reader.read_past_end) {
        release_image(image);
        return refused(failed(result_code::truncated, "the file is truncated"));
    }
    if (image.width <= 0 || image.height <= 0) {
        release_image(image);
        return refused(
            failed(result_code::damaged, "the image has no pixels (zero width or height)"));
    }
    if (image.channels < 1 || image.channels > 4) {
        release_image(image);
        return refused(failed(result_code::unsupported_image,
                              "the image has an unsupported number of channels"));
    }
    // The fourth channel was added at the request made above; a file count of 3 means that the
    // file has no alpha of its own.
    if (kind == image_kind::pic && file_channels == 3) drop_alpha(image);
    // Channels after widening: 1 becomes 3 and 2 becomes 4. The limit is tested on this count,
    // before the wider copy is allocated.
    const int loaded_channels = image.channels < 3 ? image.channels + 2 : image.channels;
    if (operation_result size =
            check_image_size(static_cast<uint64_t>(image.width),
                             static_cast<uint64_t>(image.height), loaded_channels, image.depth);
        !size.ok()) {
        release_image(image);
        return refused(std::move(size));
    }
    // Swapped before widening, while a grey pixel is still one sample and not three.
    if (kind == image_kind::pnm && image.depth == 16) samples_from_big_endian(image);
    // A failed widening leaves the narrow image in place, so it still has to be released here.
    if (!expand_grey_to_colour(image)) {
        release_image(image);
        return refused(failed(result_code::out_of_memory, "not enough memory to decode the image"));
    }
    return loaded_image{std::move(image), succeeded()};
}

namespace {

// Grey 50 with alpha 200 becomes 50, 50, 50, 200. The two buffers must be separate: `out` gains
// two samples on `in` with each pixel and would overwrite grey not yet read.
template <typename Sample>
void widen_grey(const Sample* in, Sample* out, size_t pixel_count, int32_t in_channels) {
    const int32_t out_channels = in_channels + 2;
    const bool with_alpha = in_channels == 2;
    for (size_t i = 0; i < pixel_count; ++i) {
        out[0] = out[1] = out[2] = in[0];
        if (with_alpha) out[3] = in[1];
        in += in_channels;
        out += out_channels;
    }
}

}  // namespace

bool expand_grey_to_colour(image_data& image) {
    if (image.channels != 1 && image.channels != 2) return true;
    // Built apart from `image`, which is replaced only after the copy is filled; that is what
    // keeps it intact when the allocation fails.
    image_data wider = allocate_image(image.width, image.height, image.channels + 2, image.depth);
    if (!has_image(wider)) return false;
    const size_t pixel_count = image_byte_count(image.width, image.height, 1);
    if (image.depth == 16)
        widen_grey(samples16(image), samples16(wider), pixel_count, image.channels);
    else
        widen_grey(image.pixels, wider.pixels, pixel_count, image.channels);
    image = std::move(wider);
    return true;
}

}  // namespace quillfen
