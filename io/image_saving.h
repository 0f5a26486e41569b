#pragma once

#include <string>
#include <string_view>

#include "core/image_data.h"

// Save formats, numbered as the save dialog's filters.
inline constexpr int SAVE_FORMAT_BMP = 1;
inline constexpr int SAVE_FORMAT_PNG = 2;
inline constexpr int SAVE_FORMAT_JPEG = 3;
inline constexpr int SAVE_FORMAT_TARGA = 4;

// Writes `image` to `path` in the format `format_index` (1 BMP, 2 PNG, 3 JPEG at
// quality 100, 4 run-length Targa); the name's extension plays no part.
// BMP is always 24-bit, a 4-channel image blended onto magenta by its alpha.
// The file is written beside the target under a temporary name and put in
// place only once every byte has reached the disk, so a failure leaves an
// existing file as it was and no partial file behind. Returns false on failure
// and, when `failure_reason` is given, sets it to a short plain-language reason.
bool save_image(const image_data& image, std::wstring_view path, int format_index,
                std::string* failure_reason = nullptr);

// The same with a UTF-8 path.
bool save_image_utf8(const image_data& image, std::string_view path, int format_index,
                     std::string* failure_reason = nullptr);

// Encodes `image` in `format_index` into memory, as save_image would write it.
// Returns an empty string on failure.
std::string encode_image(const image_data& image, int format_index);
