/*
 * Two guards for an encoder to run in turn before any output: the first rejects an image without
 * usable pixels, the second one whose sides pass the format's limit.
 */
#include "io/encode/encoder_input.h"

#include <string>

namespace quillfen {

operation_result check_image_to_encode(image_view image) {
    if (!has_image(image) || image.channels < 1 || image.channels > 4)
        return failed(result_code::invalid_request, "there is no image to save");
    return succeeded();
}

operation_result check_sides_for_format(image_view image, std::string_view format_name,
                                        int32_t largest) {
    // The limit itself is allowed: with 65535, a side of 65535 passes and one of 65536 fails.
    if (image.width <= largest && image.height <= largest) return succeeded();
    return failed_with_detail(result_code::too_large_for_format,
                              std::string(format_name) + " files hold at most " +
                                  std::to_string(largest) + " pixels a side; the image is " +
                                  std::to_string(image.width) + " x " +
                                  std::to_string(image.height));
}

}  // namespace quillfen
