// The Win32 calls under a file replacement.

#include <cerrno>
#include <string>

#include "io/files/file_errors.h"
#include "io/files/system_file_calls.h"
#include "io/platform/windows_headers.h"

namespace quillfen {

namespace {

int errno_from_windows(unsigned long error) {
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

// A failure of a file call, in plain words.
operation_result failed_file_call(int error_number) {
    return failed(result_code::file_error, describe_file_error(error_number));
}

}  // namespace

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
void begin_writeback(std::intptr_t, uint64_t, uint64_t) {}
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

std::intptr_t open_unnamed(const std::filesystem::path&) { return -1; }

int link_unnamed(std::intptr_t, const std::filesystem::path&) { return ENOSYS; }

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
    if (is_folder) return failed_file_call(EISDIR);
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

bool errno_of_system_error(int value, int& error_number) {
    error_number = errno_from_windows(static_cast<DWORD>(value));
    return true;
}

}  // namespace quillfen
