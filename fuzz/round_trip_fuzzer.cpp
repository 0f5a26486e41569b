// libFuzzer target: load -> compose -> encode -> load. The first byte is the
// slider position (and picks the foreground and the composite's depth, 8 or
// 16 bits a sample), the rest an image file. Every encoded composite must
// load again with its sizes; the lossless formats (PNG at either depth, Targa,
// and BMP for 3 channels) must give back its samples exactly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/composition.h"
#include "fuzz/fuzz_checks.h"
#include "io/image_loading.h"
#include "io/image_saving.h"
#include "io/platform/usable_cores.h"

using namespace quillfen;

namespace {

// A small fixed detail map of `depth` bits, unlike any loaded size so that it
// is resampled.
image_data make_detail(int depth) {
    image_data detail = allocate_image(5, 3, 3, depth);
    require(has_image(detail), "the detail map is allocated");
    for (int i = 0; i < 5 * 3 * 3; ++i) {
        if (depth == 16)
            samples16(detail)[i] = static_cast<uint16_t>(9473 * i + 2711);
        else
            detail.pixels[i] = static_cast<uint8_t>(37 * i + 11);
    }
    return detail;
}

bool same_pixels(const image_data& a, const image_data& b) {
    const size_t bytes = image_byte_count(a.width, a.height, a.channels, a.depth);
    if (a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.depth != b.depth)
        return false;
    for (size_t i = 0; i < bytes; ++i)
        if (a.pixels[i] != b.pixels[i]) return false;
    return true;
}

// Keeps each run short: composing and encoding grow with the pixels, and the
// preview with the longer side (a column 60000 pixels tall sums 300 rows into
// each of the preview's 384 x 384 samples: milliseconds natively, half a
// minute with the fuzzer's instrumentation).
constexpr int64_t largest_pixels = 1 << 16;
constexpr int largest_side = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int position = data[0] * SLIDER_MAX_POSITION / 255;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (is_large_gif_screen(bytes)) return -1;
    loaded_image loaded = load_image_from_memory(bytes);
    require_sound_load(loaded);
    if (!loaded.result.ok()) return 0;
    image_data background = std::move(loaded.image);
    if (int64_t{background.width} * background.height > largest_pixels ||
        background.width > largest_side || background.height > largest_side) {
        release_image(background);
        return 0;
    }
    // Odd first bytes lay the image onto itself (no resampling of the
    // detail); the others a detail of 8 or 16 bits.
    const image_data detail = make_detail((data[0] & 2) != 0 ? 16 : 8);
    const image_view foreground = (data[0] & 1) != 0 ? image_view(background) : image_view(detail);
    for (const int depth : {8, 16}) {
        composition result =
            compose(background, foreground, position, usable_core_count(), {}, depth);
        require(has_image(result.composite), "a loaded image composes");
        require(result.composite.width == background.width &&
                    result.composite.height == background.height &&
                    result.composite.channels == background.channels &&
                    result.composite.depth == depth,
                "the composite has the background's sizes and channels and the depth asked for");
        require(result.preview.depth == 8, "the preview has 8 bits a sample");
        // Only PNG files hold 16-bit samples; DDS blocks are made from them.
        const std::initializer_list<save_format> formats =
            depth == 16 ? std::initializer_list<save_format>{save_format::png, save_format::dds}
                        : std::initializer_list<save_format>{save_format::png, save_format::targa,
                                                             save_format::bmp, save_format::jpeg,
                                                             save_format::dds};
        for (save_format format : formats) {
            const std::string encoded = encode_image(result.composite, format, usable_core_count());
            require(!encoded.empty(), "the composite encodes");
            loaded_image back = load_image_from_memory(encoded);
            require_sound_load(back);
            require(back.result.ok(), "an encoded composite loads again");
            require(back.image.width == result.composite.width &&
                        back.image.height == result.composite.height,
                    "an encoded composite keeps its sizes");
            const bool keeps_alpha = format == save_format::png || format == save_format::targa;
            require(back.image.channels == (keeps_alpha ? result.composite.channels : 3),
                    "an encoded composite keeps its channels (alpha only in PNG and Targa; a "
                    "DDS gives X, Y and Z rebuilt)");
            if (keeps_alpha || (format == save_format::bmp && result.composite.channels == 3))
                require(same_pixels(back.image, result.composite),
                        "a lossless format gives back the composite sample for sample");
        }
    }
    return 0;
}
