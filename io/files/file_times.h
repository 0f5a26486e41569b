#pragma once

// When files were last written, at the file system's full precision.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillfen {

// A file's last write time: whole seconds from the file system's own origin
// and the nanoseconds after them (0 to 999999999). Compared as that pair, so
// that no date the file system can record overflows.
struct file_time {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
    friend auto operator<=>(const file_time&, const file_time&) = default;
};

// The time the file at the UTF-8 `path` was last written (nanoseconds on
// Linux, 100 nanoseconds on Windows), comparable only with other results of
// this function; none when the path cannot be examined or names no regular
// file. (The standard library of the Windows build reads whole seconds only,
// which makes a file written in the same second as its inputs look no newer
// than them.)
std::optional<file_time> last_write_time_of(std::string_view path);

}  // namespace quillfen
