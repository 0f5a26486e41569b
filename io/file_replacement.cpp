/*
 * Replaces a file by writing the new contents to a temporary file in the same folder and renaming
 * it over the target, which keeps its old contents until that rename. Begin opens the temporary
 * file, writes gather in a buffer, and commit flushes, syncs, closes and renames; abandon discards
 * the temporary file instead. The first error is kept in the shared file_replacement, stops
 * further writing and is reported by commit. A small set of functions for each platform hides the
 * system calls and reports failures through errno.
 */
#include "io/file_replacement.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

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
// Maps Windows errors to errno values so that the code below handles both platforms alike. Codes
// not listed become EIO.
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
    // CREATE_NEW refuses a name already taken, which becomes EEXIST and makes
    // begin_file_replacement try another. The zero share mode keeps others from opening the file
    // until it is closed.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from_windows(GetLastError());
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}
long long write_some(std::intptr_t file, const char* data, size_t size) {
    // WriteFile takes a 32-bit count, so one call is capped at 1 GiB; the caller loops over what
    // remains.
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
    // No copying between volumes is allowed for, which suffices because both names are in one
    // folder.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = errno_from_windows(GetLastError());
    return -1;
}
#else
std::intptr_t open_exclusive(const std::filesystem::path& path) {
    // O_EXCL makes a taken name fail with EEXIST, and the umask narrows the 0666 mode.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long write_some(std::intptr_t file, const char* data, size_t size) {
    return ::write(static_cast<int>(file), data, size);
}
int sync_file(std::intptr_t file) { return ::fsync(static_cast<int>(file)); }
// A replaced file keeps its permission bits.
void copy_permissions(const std::filesystem::path& from, std::intptr_t file) {
    struct stat existing {};
    // When the target does not exist, stat fails and the new file keeps its creation mode. The
    // mask drops the file type bits.
    if (::stat(from.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(static_cast<int>(file), existing.st_mode & 07777);
}
int close_file(std::intptr_t file) { return ::close(static_cast<int>(file)); }
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str());
}
#endif

void set_reason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

// Later errors are usually consequences of the first, so only the first is kept. A zero errno
// becomes EIO, since 0 means no failure.
void remember_error(file_replacement& file, int error_number) {
    if (file.error_number == 0) file.error_number = error_number != 0 ? error_number : EIO;
}

// Loops because a write may take only part: if 40000 of 65536 bytes go out, the next call starts
// at the remaining 25536. The buffer is emptied even after an error, so what was not written is
// dropped.
void flush_buffer(file_replacement& file) {
    const char* data = file.buffer.data();
    size_t left = file.buffer.size();
    while (left > 0 && file.error_number == 0) {
        const long long written = write_some(file.handle, data, left);
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            remember_error(file, errno);
        } else if (written == 0) {
            // A write of nothing sets no errno; recording an error here also keeps the loop from
            // spinning forever.
            remember_error(file, ENOSPC);
        } else {
            data += written;
            left -= static_cast<size_t>(written);
        }
    }
    file.buffer.clear();
}

// For photo.png and 42 this gives photo.png.quillfen-42.tmp in the target's folder, so the rename
// stays within one folder. A target without a folder gives the bare name.
std::filesystem::path temporary_name_for(const std::filesystem::path& target, unsigned number) {
    std::filesystem::path name = target.filename();
    name += ".quillfen-" + std::to_string(number) + ".tmp";
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? name : folder / name;
}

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
#ifdef EDQUOT
        case EDQUOT:
            return "the disk quota is exhausted";
#endif
        default:
            return std::strerror(error_number);
    }
}

bool begin_file_replacement(file_replacement& file, const std::filesystem::path& target,
                            std::string* failure_reason) {
    file = file_replacement{};
    file.target = target;
    std::random_device seed;
    std::minstd_rand numbers(seed());
    // Only a name collision is worth another random number; any other error would recur, so it
    // ends the attempt at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.temporary = temporary_name_for(target, static_cast<unsigned>(numbers()));
        file.handle = open_exclusive(file.temporary);
        if (file.handle >= 0) break;
        if (errno != EEXIST) {
            // Saved first, since the calls that follow may change errno.
            const int error_number = errno;
            file.temporary.clear();
            set_reason(failure_reason, describe_file_error(error_number));
            return false;
        }
    }
    if (file.handle < 0) {
        file.temporary.clear();
        set_reason(failure_reason, "could not create a temporary file beside it");
        return false;
    }
    copy_permissions(target, file.handle);
    file.buffer.reserve(buffer_capacity);
    return true;
}

// Returns nothing: a failure is remembered and surfaces at commit, and later writes are ignored.
// With 60000 bytes buffered and 10000 arriving, 5536 fill the buffer, it is flushed, and 4464 stay
// for later.
void write_to_replacement(file_replacement& file, const void* data, size_t size) {
    if (file.handle < 0 || file.error_number != 0) return;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0 && file.error_number == 0) {
        // At least 1, because a full buffer is flushed as soon as it fills.
        const size_t room = buffer_capacity - file.buffer.size();
        const size_t taken = size < room ? size : room;
        file.buffer.insert(file.buffer.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (file.buffer.size() == buffer_capacity) flush_buffer(file);
    }
}

bool commit_file_replacement(file_replacement& file, std::string* failure_reason) {
    if (file.handle < 0) {
        set_reason(failure_reason, "the file was not open");
        return false;
    }
    flush_buffer(file);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (file.error_number == 0 && sync_file(file.handle) != 0) remember_error(file, errno);
    const std::intptr_t handle = file.handle;
    // Cleared before closing so that abandon_file_replacement cannot close the same handle again,
    // even when the close fails.
    file.handle = -1;
    // Closing can report a write error that came late, so it counts as a failure and prevents the
    // rename.
    if (close_file(handle) != 0) remember_error(file, errno);

    if (file.error_number == 0) {
        // Replaces an existing target in one step.
        if (replace_file(file.temporary, file.target) != 0) {
            remember_error(file, errno);
            std::error_code ignored;
            // Systems differ in the error they give for a folder as target, so it is checked for
            // directly. The assignment bypasses remember_error, which would keep the earlier code.
            if (std::filesystem::is_directory(file.target, ignored)) file.error_number = EISDIR;
        }
    }
    if (file.error_number != 0) {
        set_reason(failure_reason, describe_file_error(file.error_number));
        abandon_file_replacement(file);
        return false;
    }
    // The temporary name no longer exists after the rename; forgetting it leaves a later abandon
    // nothing to remove.
    file.temporary.clear();
    return true;
}

// May be called at any stage and more than once, as each step clears what it released. The file is
// closed before removal because Windows would refuse to delete it while this handle is open. A
// failed removal is ignored.
void abandon_file_replacement(file_replacement& file) {
    if (file.handle >= 0) {
        close_file(file.handle);
        file.handle = -1;
    }
    if (!file.temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file.temporary, ignored);
        file.temporary.clear();
    }
    file.buffer.clear();
}
