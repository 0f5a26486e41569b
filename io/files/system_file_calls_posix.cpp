// The POSIX calls under a file replacement.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "io/files/file_errors.h"
#include "io/files/system_file_calls.h"

namespace quillfen {

namespace {

// A failure of a file call, in plain words.
operation_result failed_file_call(int error_number) {
    return failed(result_code::file_error, describe_file_error(error_number));
}

}  // namespace

std::intptr_t open_exclusive(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long write_some(std::intptr_t file, const char* data, size_t size) {
    return ::write(static_cast<int>(file), data, size);
}
void begin_writeback(std::intptr_t file, uint64_t offset, uint64_t size) {
#if defined(__linux__)
    ::sync_file_range(static_cast<int>(file), static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)size;
#endif
}
int sync_file(std::intptr_t file) { return ::fsync(static_cast<int>(file)); }
// A replaced file keeps its permission bits.
void copy_permissions(const std::filesystem::path& from, std::intptr_t file) {
    struct stat existing {};
    if (::stat(from.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(static_cast<int>(file), existing.st_mode & 07777);
}
int close_file(std::intptr_t file) { return ::close(static_cast<int>(file)); }
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str());
}

#ifdef O_TMPFILE
// Giving it a name later goes through /proc/self/fd, so that must be there.
std::intptr_t open_unnamed(const std::filesystem::path& folder) {
    if (::access("/proc/self/fd", X_OK) != 0) return -1;
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}
// Gives the unnamed file `file` the name `name`; 0 or an errno value.
int link_unnamed(std::intptr_t file, const std::filesystem::path& name) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(file));
    if (::linkat(AT_FDCWD, link, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno != 0 ? errno : EIO;
}
#else
std::intptr_t open_unnamed(const std::filesystem::path&) { return -1; }
int link_unnamed(std::intptr_t, const std::filesystem::path&) { return ENOSYS; }
#endif

// Why an existing `target` may not be replaced, or ok.
operation_result inspect_target(std::filesystem::path& target) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    switch (status.type()) {
        case std::filesystem::file_type::regular:
            // As the process's effective user and groups, as opening the file would.
            if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
                if (errno == EACCES || errno == EPERM)
                    return failed(result_code::file_error, write_protected_reason);
                if (errno == EROFS) return failed_file_call(EROFS);
            }
            return succeeded();
        case std::filesystem::file_type::not_found:
        case std::filesystem::file_type::none:  // unknown here: creating the file tells
            return succeeded();
        case std::filesystem::file_type::directory:
            return failed_file_call(EISDIR);
        default:
            return failed(result_code::file_error, not_a_file_reason);
    }
}

bool errno_of_system_error(int, int&) { return false; }

}  // namespace quillfen
