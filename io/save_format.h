#pragma once

namespace quillfen {

// The file formats a composite can be saved in.

enum class save_format {
    bmp,    // 24-bit Windows Bitmap; alpha blended onto magenta
    png,    // Portable Network Graphics, every channel kept
    jpeg,   // JPEG at quality 100, alpha dropped
    targa,  // run-length Targa, alpha kept
    dds,    // BC5 DDS with the renormalised mip chain, X and Y kept, alpha dropped
};

// The format's name in messages: "BMP", "PNG", "JPEG", "Targa", "DDS".
constexpr const char* save_format_name(save_format format) {
    switch (format) {
        case save_format::bmp:
            return "BMP";
        case save_format::png:
            return "PNG";
        case save_format::jpeg:
            return "JPEG";
        case save_format::targa:
            return "Targa";
        case save_format::dds:
            return "DDS";
    }
    return "unknown";
}

}  // namespace quillfen
