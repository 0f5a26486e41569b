#include "tests/support/encoder_runs.h"

#include <atomic>
#include <exception>

#include "core/operation_result.h"
#include "io/checksums.h"
#include "io/encode/bmp_encoder.h"
#include "io/encode/byte_sink.h"
#include "io/encode/deflate/deflate_compressor.h"
#include "io/encode/deflate/stored_bound.h"
#include "io/encode/deflate/zlib_stream.h"
#include "io/encode/jpeg/jpeg_encoder.h"
#include "io/encode/png/png_encoder.h"
#include "io/encode/targa_encoder.h"

namespace quillfen {

namespace {

// Runs `write` into a string that has room for `room` bytes first (so that a
// file of up to that size does not grow by copies; untouched room costs no
// memory).
template <typename writer>
std::string encode_into_string(image_view image, int workers, const writer& write, uint64_t room) {
    std::string bytes;
    try {
        bytes.reserve(static_cast<size_t>(room));
    } catch (const std::exception&) {
        // Grown as needed instead.
    }
    const byte_sink to_memory = [&](const uint8_t* data, size_t size) {
        bytes.append(reinterpret_cast<const char*>(data), size);
    };
    if (!write(image, to_memory, workers)) bytes.clear();
    return bytes;
}

uint64_t pixels_of(image_view image) {
    return has_image(image)
               ? uint64_t{static_cast<uint32_t>(image.width)} * static_cast<uint32_t>(image.height)
               : 0;
}

std::string finished_stream(const deflate_compressor& compressor) {
    std::string stream;
    stream.reserve(static_cast<size_t>(zlib_stream_length(compressor)));
    write_zlib_stream(
        compressor,
        update_adler32(1, deflate_input(compressor).data(), deflate_input(compressor).size()),
        [&](const uint8_t* bytes, size_t length) {
            stream.append(reinterpret_cast<const char*>(bytes), length);
        });
    return stream;
}

}  // namespace

std::string encode_png(image_view image, int workers) {
    // The stream is at most the stored form of the filtered rows.
    const uint64_t rows = pixels_of(image) * 4 + (has_image(image) ? image.height : 0);
    return encode_into_string(image, workers, write_png,
                              33 + 12 + stored_stream_length(rows) + 4 + 12);
}

std::string encode_jpeg(image_view image, int workers) {
    // The headers (under 1 KiB) and what a detailed map takes at quality 100
    // (noise takes about 4.1 bytes a pixel).
    return encode_into_string(image, workers, write_jpeg, 1024 + pixels_of(image) * 5);
}

std::string encode_targa(image_view image, int workers) {
    // The most the packets can take: a header per pixel.
    const uint64_t channels = has_image(image) ? static_cast<uint32_t>(image.channels) : 0;
    return encode_into_string(image, workers, write_targa, 18 + pixels_of(image) * (channels + 1));
}

std::string encode_bmp(image_view image, int workers) {
    // Rows of at most 3 bytes a pixel, padded to 4.
    const uint64_t row =
        has_image(image) ? (uint64_t{static_cast<uint32_t>(image.width)} * 3 + 3) / 4 * 4 : 0;
    return encode_into_string(image, workers, write_bmp,
                              54 + row * (has_image(image) ? image.height : 0));
}

std::string deflate_like_stb(const uint8_t* input, size_t size) {
    deflate_compressor compressor;
    if (!begin_deflate(compressor, input, size)) return {};
    deflate_available(compressor, size);
    return finished_stream(compressor);
}

std::string deflate_like_stb_with_bound(const uint8_t* input, size_t size, size_t bound_from) {
    stored_bound_bits bound = make_stored_bound(input, size, bound_from);
    if (bound.bits_from == nullptr) return {};
    const std::atomic<const uint64_t*> bits_from{bound.bits_from};
    deflate_compressor compressor;
    if (!begin_deflate(compressor, input, size)) return {};
    use_stored_bound(compressor, &bits_from);
    deflate_available(compressor, size);
    return finished_stream(compressor);
}

stored_bound_bits make_stored_bound(const uint8_t* input, uint64_t size, uint64_t from) {
    stored_bound_bits made;
    if (!begin_stored_bound(made.bound, size, from)) return made;
    while (bound_next_chunk(made.bound, input)) {
    }
    made.bits_from = finish_stored_bound(made.bound);
    return made;
}

}  // namespace quillfen
