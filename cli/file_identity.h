#pragma once

// Which file a path names, so that two paths can be told to be the same file
// whatever their spelling: links, "..", relative and absolute forms.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace quillfen {

// A file as the file system knows it: its device and its number there (inode,
// or the file index on Windows). A path that does not exist yet is known by
// its deepest existing folder and the rest of the path below it, normalized
// (in lower case on Windows, whose file systems ignore the case of letters).
struct file_identity {
    uint64_t device = 0;
    uint64_t file = 0;
    std::string rest;  // empty for an existing file
    friend auto operator<=>(const file_identity&, const file_identity&) = default;
};

// The identity of the file the UTF-8 `path` names, or will name once it is
// written: symbolic links in its last part are followed as a save follows
// them. None when not even the current folder can be examined.
std::optional<file_identity> identity_of(const std::string& path);

}  // namespace quillfen
