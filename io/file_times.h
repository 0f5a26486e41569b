#pragma once

// When files were last written, at the file system's full precision.

#include <cstdint>
#include <optional>
#include <string_view>

// The time the file at the UTF-8 `path` was last written, in the file
// system's own units (nanoseconds on Linux, 100 nanoseconds on Windows),
// comparable only with other results of this function; none when the path
// cannot be examined or names no regular file. (The standard library of the
// Windows build reads whole seconds only, which makes a file written in the
// same second as its inputs look no newer than them.)
std::optional<int64_t> last_write_time_of(std::string_view path);
