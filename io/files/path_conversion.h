#pragma once

// Conversions between wide paths, UTF-8 text and filesystem paths, the same
// whatever the locale.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillfen {

// Converts a wide path (UTF-16 on Windows, UTF-32 elsewhere) to UTF-8. Every
// character converts, whatever the locale; an unpaired surrogate becomes U+FFFD.
std::string to_narrow(std::wstring_view wide_path);

// Converts UTF-8 to a wide string; malformed bytes become U+FFFD.
std::wstring to_wide(std::string_view utf8);

// A filesystem path from UTF-8 text, independent of the locale.
std::filesystem::path path_from_utf8(std::string_view utf8);

// UTF-8 text of a filesystem path.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace quillfen
