#include "io/file_replacement.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "io/temporary_cleanup.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
int errno_from_windows(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        default:
            return EIO;
    }
}
#endif

constexpr size_t buffer_capacity = size_t{1} << 16;

#ifdef _WIN32
// Win32 calls directly: the C runtime's write reports a disk that fills up
// part-way through a write as an invalid argument under some systems.
std::intptr_t open_exclusive(const std::filesystem::path& path) {
    // Deletion is shared so that the interruption handlers can remove the file
    // while it is open.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from_windows(GetLastError());
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}
long long write_some(std::intptr_t file, const char* data, size_t size) {
    const DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr)) {
        errno = errno_from_windows(GetLastError());
        return -1;
    }
    return written;
}
int sync_file(std::intptr_t file) {
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(file))) return 0;
    errno = errno_from_windows(GetLastError());
    return -1;
}
int close_file(std::intptr_t file) {
    if (CloseHandle(reinterpret_cast<HANDLE>(file))) return 0;
    errno = errno_from_windows(GetLastError());
    return -1;
}
void copy_permissions(const std::filesystem::path&, std::intptr_t) {}
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = errno_from_windows(GetLastError());
    return -1;
}
#else
std::intptr_t open_exclusive(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long write_some(std::intptr_t file, const char* data, size_t size) {
    return ::write(static_cast<int>(file), data, size);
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
#endif

#ifdef O_TMPFILE
// An unnamed file in `folder`, or -1 where the file system or the kernel has no
// such files. Giving it a name later goes through /proc/self/fd, so that must be there.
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
#endif

void remember_error(file_replacement& file, int error_number) {
    if (file.error_number == 0) file.error_number = error_number != 0 ? error_number : EIO;
}

operation_result file_failure(int error_number) {
    return failed(result_code::file_error, describe_file_error(error_number));
}

void flush_buffer(file_replacement& file) {
    const char* data = file.buffer.data();
    size_t left = file.buffer.size();
    while (left > 0 && file.error_number == 0) {
        const long long written = write_some(file.handle, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            remember_error(file, errno);
        } else if (written == 0) {
            remember_error(file, ENOSPC);
        } else {
            data += written;
            left -= static_cast<size_t>(written);
        }
    }
    file.buffer.clear();
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A short name of its own, so that a target whose name is as long as the file
// system allows still has a temporary.
std::filesystem::path temporary_name_in(const std::filesystem::path& folder, uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, ".quillfen-%08x.tmp", static_cast<unsigned>(number));
    return folder / name;
}

uint32_t random_number() {
    static std::atomic<uint32_t> counter{0};
    thread_local std::minstd_rand numbers(std::random_device{}() ^ counter.fetch_add(1));
    return static_cast<uint32_t>(numbers());
}

// Names a temporary in `folder` with `make`, which creates an entry under the
// name it is given and returns 0 or an errno value; retries names taken already.
template <typename make_function>
int name_temporary(file_replacement& file, const std::filesystem::path& folder,
                   make_function make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path name = temporary_name_in(folder, random_number());
        const int error_number = make(name);
        if (error_number == EEXIST) continue;
        if (error_number != 0) return error_number;
        file.temporary = name;
        file.cleanup_slot = register_temporary_file(name);
        return 0;
    }
    return EEXIST;
}

constexpr const char* not_a_file_reason = "is a device, pipe or socket, not a file";

// An existing file that its user may not write is not replaced, as cp would
// not replace it, although the folder would let a new file take its place.
constexpr const char* write_protected_reason = "the file is write-protected";

#ifdef _WIN32
// Why an existing `target` may not be replaced, or ok; a target reached through
// a link becomes the file it leads to. The file is opened without access
// rights, which blocks on nothing (a pipe included) and shows what it is.
operation_result inspect_target(std::filesystem::path& target) {
    const HANDLE handle =
        CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return succeeded();  // not there: creating it tells
    const DWORD type = GetFileType(handle);
    FILE_ATTRIBUTE_TAG_INFO attributes{};
    const bool is_folder = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &attributes,
                                                        sizeof attributes) &&
                           (attributes.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::wstring final_path(1024, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, final_path.data(),
                                             static_cast<DWORD>(final_path.size()), 0);
    if (length >= final_path.size()) {
        final_path.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, final_path.data(),
                                           static_cast<DWORD>(final_path.size()), 0);
    }
    CloseHandle(handle);
    if (type != FILE_TYPE_DISK) return failed(result_code::file_error, not_a_file_reason);
    if (is_folder) return file_failure(EISDIR);
    if ((attributes.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return failed(result_code::file_error, write_protected_reason);
    if (length > 0 && length < final_path.size()) {
        final_path.resize(length);
        // A short \\?\X:\... is kept as X:\..., as the rest of the program names files.
        if (final_path.size() > 6 && final_path.size() < MAX_PATH + 4 &&
            final_path.compare(0, 4, L"\\\\?\\") == 0 && final_path[5] == L':')
            final_path.erase(0, 4);
        target = final_path;
    }
    return succeeded();
}
#else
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
                if (errno == EROFS) return file_failure(EROFS);
            }
            return succeeded();
        case std::filesystem::file_type::not_found:
        case std::filesystem::file_type::none:  // unknown here: creating the file tells
            return succeeded();
        case std::filesystem::file_type::directory:
            return file_failure(EISDIR);
        default:
            return failed(result_code::file_error, not_a_file_reason);
    }
}
#endif

}  // namespace

std::string describe_file_error(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "no such file or folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ENOSPC:
            return "the disk is full";
        case EISDIR:
            return "is a folder, not a file";
        case EROFS:
            return "the disk is read-only";
        case ENAMETOOLONG:
            return "the name is too long";
        case ENOTDIR:
            return "a part of the path is not a folder";
        case EMFILE:
        case ENFILE:
            return "too many files are open";
        case ELOOP:
            return "the symbolic links go round in a loop";
#ifdef EDQUOT
        case EDQUOT:
            return "the disk quota is exhausted";
#endif
        case EIO:
            return "the disk could not be read or written (an input/output error)";
        case EFBIG:
            return "the file is larger than the disk or the system allows";
        case EEXIST:
            return "a file of that name is in the way";
        case ENOTEMPTY:
            return "the folder is not empty";
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
            return "the file is in use";
        case EXDEV:
            return "the file is on another disk";
        case ENOMEM:
            return "not enough memory";
        case EPIPE:
            return "the reading end of the pipe is closed";
        case EAGAIN:
            return "the file is not ready; try again";
        case EINTR:
            return "the operation was interrupted";
        case EINVAL:
            return "the file system does not take this request";
        case ENXIO:
        case ENODEV:
            return "no such device";
        case EBADF:
            return "the file is not open for this";
#ifdef EOVERFLOW
        case EOVERFLOW:
            return "the file is too large to be handled here";
#endif
#ifdef ESTALE
        case ESTALE:
            return "the network file is gone (a stale handle)";
#endif
#ifdef ETIMEDOUT
        case ETIMEDOUT:
            return "the disk or network did not answer in time";
#endif
#ifdef EMLINK
        case EMLINK:
            return "the file has too many links";
#endif
        default:
            return "the system refused it (error " + std::to_string(error_number) + ": " +
                   std::strerror(error_number) + ")";
    }
}

std::string describe_error_code(const std::error_code& error) {
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category())
        return describe_file_error(condition.value());
#ifdef _WIN32
    if (error.category() == std::system_category())
        return describe_file_error(errno_from_windows(static_cast<DWORD>(error.value())));
#endif
    return "the system refused it (" + error.message() + ")";
}

std::filesystem::path follow_symbolic_links(const std::filesystem::path& path, int& error_number) {
    std::filesystem::path current = path;
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        const std::filesystem::path link = std::filesystem::read_symlink(current, error);
        if (error) return current;
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    error_number = ELOOP;
    return path;
}

file_replacement::file_replacement(file_replacement&& other) noexcept
    : target(std::move(other.target)),
      temporary(std::move(other.temporary)),
      handle(std::exchange(other.handle, -1)),
      unnamed(std::exchange(other.unnamed, false)),
      cleanup_slot(std::exchange(other.cleanup_slot, nullptr)),
      buffer(std::move(other.buffer)),
      error_number(std::exchange(other.error_number, 0)) {
    other.temporary.clear();
}

file_replacement& file_replacement::operator=(file_replacement&& other) noexcept {
    if (this != &other) {
        abandon_file_replacement(*this);
        target = std::move(other.target);
        temporary = std::move(other.temporary);
        other.temporary.clear();
        handle = std::exchange(other.handle, -1);
        unnamed = std::exchange(other.unnamed, false);
        cleanup_slot = std::exchange(other.cleanup_slot, nullptr);
        buffer = std::move(other.buffer);
        error_number = std::exchange(other.error_number, 0);
    }
    return *this;
}

file_replacement::~file_replacement() { abandon_file_replacement(*this); }

operation_result begin_file_replacement(file_replacement& file,
                                        const std::filesystem::path& requested,
                                        temporary_naming naming) {
    abandon_file_replacement(file);
    file.error_number = 0;
    int loop_error = 0;
    file.target = follow_symbolic_links(requested, loop_error);
    if (loop_error != 0) return file_failure(loop_error);
    if (operation_result refusal = inspect_target(file.target); !refusal) return refusal;
    const std::filesystem::path folder = folder_of(file.target);

#ifdef O_TMPFILE
    if (naming == temporary_naming::unnamed_where_possible) {
        file.handle = open_unnamed(folder);
        file.unnamed = file.handle >= 0;
    }
#else
    (void)naming;
#endif
    if (file.handle < 0) {
        const int error_number =
            name_temporary(file, folder, [&](const std::filesystem::path& name) {
                file.handle = open_exclusive(name);
                return file.handle >= 0 ? 0 : (errno != 0 ? errno : EIO);
            });
        if (error_number != 0) {
            file.handle = -1;
            return error_number == EEXIST ? failed(result_code::file_error,
                                                   "could not create a temporary file beside it")
                                          : file_failure(error_number);
        }
    }
    copy_permissions(file.target, file.handle);
    file.buffer.reserve(buffer_capacity);
    return succeeded();
}

void write_to_replacement(file_replacement& file, const void* data, size_t size) {
    if (file.handle < 0 || file.error_number != 0) return;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0 && file.error_number == 0) {
        const size_t room = buffer_capacity - file.buffer.size();
        const size_t taken = size < room ? size : room;
        file.buffer.insert(file.buffer.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (file.buffer.size() == buffer_capacity) flush_buffer(file);
    }
}

operation_result commit_file_replacement(file_replacement& file) {
    if (file.handle < 0) return failed(result_code::invalid_request, "the file was not open");
    // Every byte reaches the disk and the file is closed before the target is
    // touched: a failure up to the rename leaves the target as it was.
    flush_buffer(file);
    if (file.error_number == 0 && sync_file(file.handle) != 0) remember_error(file, errno);
#ifdef O_TMPFILE
    if (file.error_number == 0 && file.unnamed) {
        const std::intptr_t unnamed_handle = file.handle;
        const int error_number = name_temporary(
            file, folder_of(file.target),
            [&](const std::filesystem::path& name) { return link_unnamed(unnamed_handle, name); });
        if (error_number != 0) remember_error(file, error_number);
        file.unnamed = false;
    }
#endif
    const std::intptr_t handle = std::exchange(file.handle, -1);
    if (close_file(handle) != 0) remember_error(file, errno);

    if (file.error_number == 0) {
        // Replaces an existing target in one step.
        if (replace_file(file.temporary, file.target) != 0) {
            remember_error(file, errno);
            std::error_code ignored;
            if (std::filesystem::is_directory(file.target, ignored)) file.error_number = EISDIR;
        }
    }
    if (file.error_number != 0) {
        const operation_result result = file_failure(file.error_number);
        abandon_file_replacement(file);
        return result;
    }
    unregister_temporary_file(std::exchange(file.cleanup_slot, nullptr));
    file.temporary.clear();
    file.buffer.clear();
    return succeeded();
}

void abandon_file_replacement(file_replacement& file) {
    if (file.handle >= 0) {
        close_file(file.handle);
        file.handle = -1;
    }
    file.unnamed = false;
    if (!file.temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file.temporary, ignored);
        file.temporary.clear();
    }
    unregister_temporary_file(std::exchange(file.cleanup_slot, nullptr));
    file.buffer.clear();
}
