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

}  // namespace quillfen
