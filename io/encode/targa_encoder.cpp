#include "io/encode/targa_encoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "io/encode/encoder_input.h"
#include "io/encode/ordered_chunks.h"

namespace quillfen {

namespace {

// The header holds each side in 16 bits.
constexpr int largest_side = 65535;

// Pixels per packet at most.
constexpr int longest_packet = 128;

template <int channels>
bool same_pixel(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, channels) == 0;
}

// A pixel as the file stores it: grey (and alpha) as they are, colour as
// B, G, R (and alpha).
template <int channels>
uint8_t* put_pixel(uint8_t* out, const uint8_t* p) {
    if constexpr (channels <= 2) {
        for (int k = 0; k < channels; ++k) out[k] = p[k];
    } else {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        if constexpr (channels == 4) out[3] = p[3];
    }
    return out + channels;
}

// One row in the writer's packets. A packet starting at pixel i repeats it
// when pixel i + 1 is the same, for as long as the pixels stay the same;
// otherwise it holds pixels literally until pixel k equals pixel k - 2 (the
// writer's own test, kept for its bytes), leaving out the one before. At most
// 128 pixels per packet.
template <int channels>
size_t encode_row(const uint8_t* row, int width, uint8_t* out) {
    uint8_t* const start = out;
    int length = 0;
    for (int i = 0; i < width; i += length) {
        const uint8_t* begin = row + static_cast<size_t>(i) * channels;
        bool differ = true;
        length = 1;
        if (i < width - 1) {
            ++length;
            differ = !same_pixel<channels>(begin, begin + channels);
            if (differ) {
                const uint8_t* previous = begin;
                for (int k = i + 2; k < width && length < longest_packet; ++k) {
                    if (!same_pixel<channels>(previous, row + static_cast<size_t>(k) * channels)) {
                        previous += channels;
                        ++length;
                    } else {
                        --length;
                        break;
                    }
                }
            } else {
                for (int k = i + 2; k < width && length < longest_packet; ++k) {
                    if (same_pixel<channels>(begin, row + static_cast<size_t>(k) * channels))
                        ++length;
                    else
                        break;
                }
            }
        }
        if (differ) {
            *out++ = static_cast<uint8_t>(length - 1);
            for (int k = 0; k < length; ++k)
                out = put_pixel<channels>(out, begin + static_cast<size_t>(k) * channels);
        } else {
            *out++ = static_cast<uint8_t>(length - 129);
            out = put_pixel<channels>(out, begin);
        }
    }
    return static_cast<size_t>(out - start);
}

size_t encode_row_of(int channels, const uint8_t* row, int width, uint8_t* out) {
    switch (channels) {
        case 1:
            return encode_row<1>(row, width, out);
        case 2:
            return encode_row<2>(row, width, out);
        case 3:
            return encode_row<3>(row, width, out);
        default:
            return encode_row<4>(row, width, out);
    }
}

}  // namespace

operation_result write_targa(image_view image, const byte_sink& sink, int workers) {
    if (operation_result check = check_image_to_encode(image); !check) return check;
    if (operation_result check = check_sides_for_format(image, "Targa", largest_side); !check)
        return check;
    const int channels = image.channels;
    const bool has_alpha = channels == 2 || channels == 4;
    const int colour_bytes = has_alpha ? channels - 1 : channels;
    // Run-length true colour (10) or grey (11), no colour map, origin at the
    // bottom left, the alpha bits in the descriptor.
    const uint8_t header[18] = {0,
                                0,
                                static_cast<uint8_t>(colour_bytes < 2 ? 11 : 10),
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(image.width & 0xFF),
                                static_cast<uint8_t>(image.width >> 8),
                                static_cast<uint8_t>(image.height & 0xFF),
                                static_cast<uint8_t>(image.height >> 8),
                                static_cast<uint8_t>(channels * 8),
                                static_cast<uint8_t>(has_alpha ? 8 : 0)};
    try {
        sink(header, sizeof header);
    } catch (const std::exception&) {
        return failed(result_code::out_of_memory);
    }
    const size_t row_bytes = static_cast<size_t>(image.width) * channels;
    // Every pixel in a packet of its own, at worst.
    const size_t largest_row = static_cast<size_t>(image.width) * (channels + 1);
    return encode_rows_in_order(
        workers, image.height, largest_row,
        [&](int row, uint8_t* out) {
            const int y = image.height - 1 - row;  // bottom row first
            return encode_row_of(channels, image.pixels + static_cast<size_t>(y) * row_bytes,
                                 image.width, out);
        },
        sink);
}

}  // namespace quillfen
