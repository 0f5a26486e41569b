/*
 * Opens a file for binary reading, owned by a handle that closes it.
 */
#include "io/files/file_reading.h"

namespace quillfen {

owned_file open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
    return owned_file(_wfopen(path.c_str(), L"rb"));
#else
    return owned_file(std::fopen(path.c_str(), "rb"));
#endif
}

}  // namespace quillfen
