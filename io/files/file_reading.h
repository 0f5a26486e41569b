#pragma once

// Files opened for reading by path, in any script on every platform, closed by
// their owner.

#include <cstdio>
#include <filesystem>
#include <memory>

namespace quillfen {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open file that closes itself.
using owned_file = std::unique_ptr<std::FILE, file_closer>;

// Opens `path` for reading in binary mode (a wide name on Windows, so that
// every character of it reaches the file system). Empty on failure, with errno
// set.
owned_file open_for_reading(const std::filesystem::path& path);

}  // namespace quillfen
