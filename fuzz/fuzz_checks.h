#pragma once

// What every fuzz target holds a load to, and the stop it makes when a check
// fails (an abort, which libFuzzer records as a finding with its input).

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "io/image_loading.h"

using namespace quillfen;

// Aborts with `what` when `condition` is false.
inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// A load either gives a usable image (3 or 4 channels of 8 or 16 bits, within
// 2 GiB of samples counted in bytes) and no reason, or the empty record, a
// failure code and a reason.
inline void require_sound_load(const loaded_image& loaded) {
    if (loaded.result.ok()) {
        require(has_image(loaded.image), "a successful load holds an image");
        require(loaded.image.channels == 3 || loaded.image.channels == 4,
                "a loaded image has 3 or 4 channels");
        require(loaded.image.depth == 8 || loaded.image.depth == 16,
                "a loaded image has 8 or 16 bits a sample");
        require(image_byte_count(loaded.image.width, loaded.image.height, loaded.image.channels,
                                 loaded.image.depth) <= 0x7FFFFFFF,
                "a loaded image holds at most 2 GiB of samples");
        require(loaded.result.reason.empty(), "a successful load gives no reason");
    } else {
        require(loaded.image.pixels == nullptr && loaded.image.width == 0 &&
                    loaded.image.height == 0 && loaded.image.channels == 0,
                "a failed load gives the empty record");
        require(!loaded.result.reason.empty(), "a failed load gives a reason");
    }
}

// GIF screens are legal at any size up to the decoder's limits and are filled
// whatever the data, so a few bytes can ask for gigabytes that are then truly
// used. The targets skip screens past 4 Mpixels to keep each run short.
inline bool is_large_gif_screen(std::string_view bytes) {
    if (bytes.size() < 10 || bytes.substr(0, 4) != "GIF8") return false;
    auto byte = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    const unsigned width = byte(6) | (byte(7) << 8);
    const unsigned height = byte(8) | (byte(9) << 8);
    return static_cast<unsigned long long>(width) * height > (1u << 22);
}
