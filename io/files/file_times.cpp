/*
 * Asks the platform for a file's last write time and splits it into seconds and nanoseconds.
 * Failed queries and folders give no value.
 */
#include "io/files/file_times.h"

#include "io/files/path_conversion.h"

#ifdef _WIN32
#include "io/platform/windows_headers.h"
#else
#include <sys/stat.h>
#endif

namespace quillfen {

std::optional<file_time> last_write_time_of(std::string_view path) {
    const std::filesystem::path native = path_from_utf8(path);
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    // 100-nanosecond ticks from 1601, unsigned.
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    // A second has 10000000 ticks: 15000001 ticks become 1 second and 500000100 nanoseconds.
    return file_time{static_cast<int64_t>(ticks / 10000000),
                     static_cast<int32_t>(ticks % 10000000 * 100)};
#else
    struct stat status;
    // stat follows symbolic links, so a link to a regular file yields that file's time.
    if (stat(native.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return file_time{static_cast<int64_t>(status.st_mtim.tv_sec),
                     static_cast<int32_t>(status.st_mtim.tv_nsec)};
#endif
}

}  // namespace quillfen
