/*
 * Gives paths an identity that can be compared, taken from the file system and not from their
 * spelling. Parts are taken off the end of the path until what remains exists; its device and
 * number, with the parts taken off put back in order, form the identity. Two names of a file not
 * yet written thus compare equal.
 */
#include "cli/file_identity.h"

#include <filesystem>
#include <vector>

#include "io/files/file_replacement.h"
#include "io/files/path_conversion.h"

#ifdef _WIN32
#include "io/platform/windows_headers.h"
#else
#include <sys/stat.h>
#endif

namespace quillfen {

namespace {

// The device and number of an existing file or folder, links followed.
std::optional<file_identity> existing_identity(const std::filesystem::path& path) {
#ifdef _WIN32
    // Access 0 asks only for information, so the file need not be readable. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) return std::nullopt;
    return file_identity{
        information.dwVolumeSerialNumber,
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
        {}};
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return file_identity{
        static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), {}};
#endif
}

}  // namespace

std::optional<file_identity> identity_of(const std::string& path) {
    int loop_error = 0;
    std::filesystem::path current = follow_symbolic_links(path_from_utf8(path), loop_error);
    // The parts below the deepest existing folder, last first. None of them
    // exists, so none is a link and ".." among them is only text.
    std::vector<std::filesystem::path> missing;
    // For "new/a.png" with no folder "new", both parts are taken off, the empty path is examined
    // as ".", and the rest becomes "new/a.png".
    for (int depth = 0; depth < 4096; ++depth) {
        std::optional<file_identity> identity =
            existing_identity(current.empty() ? std::filesystem::path(".") : current);
        if (identity) {
            std::filesystem::path rest;
            for (auto part = missing.rbegin(); part != missing.rend(); ++part) rest /= *part;
            const std::u8string normal = rest.lexically_normal().generic_u8string();
            // A rest such as "new/.." normalizes to "." and names the folder itself, so it stays
            // empty.
            if (normal != u8".") identity->rest.assign(normal.begin(), normal.end());
#ifdef _WIN32
            for (char& c : identity->rest)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
            return identity;
        }
        if (current.empty()) return std::nullopt;
        const std::filesystem::path parent = current.parent_path();
        if (parent == current) return std::nullopt;  // a root that cannot be examined
        // A path ending in a slash has an empty last part, which adds nothing to the rest.
        if (!current.filename().empty()) missing.push_back(current.filename());
        current = parent;
    }
    return std::nullopt;
}

}  // namespace quillfen
