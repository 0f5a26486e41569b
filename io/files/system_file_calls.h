#pragma once

// The system calls under a file replacement, one source for each system
// (system_file_calls_posix.cpp, system_file_calls_windows.cpp). Failures set
// errno, as the POSIX calls do, so that the caller reads one kind of error.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/operation_result.h"

namespace quillfen {

// Creates `path` for writing, failing when it exists; a handle, or -1.
std::intptr_t open_exclusive(const std::filesystem::path& path);

// Writes up to `size` bytes; how many were written, or -1.
long long write_some(std::intptr_t file, const char* data, size_t size);

// Asks the system to begin putting `size` bytes of the file from `offset` on
// the disk, without waiting for them, where it can be asked (Linux); a hint
// that may do nothing.
void begin_writeback(std::intptr_t file, uint64_t offset, uint64_t size);

// Puts the file's bytes on the disk; 0, or -1.
int sync_file(std::intptr_t file);

// Closes the file; 0, or -1.
int close_file(std::intptr_t file);

// Gives `file` the permission bits of the regular file `from`, where there are any.
void copy_permissions(const std::filesystem::path& from, std::intptr_t file);

// Moves `from` over `to` in one step; 0, or -1.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// An unnamed file in `folder`, or -1 where the file system or the kernel has no
// such files (always, on Windows).
std::intptr_t open_unnamed(const std::filesystem::path& folder);

// Gives the unnamed file `file` the name `name`; 0 or an errno value.
int link_unnamed(std::intptr_t file, const std::filesystem::path& name);

// Why an existing `target` may not be replaced, or ok; on Windows a target
// reached through a link becomes the file it leads to.
operation_result inspect_target(std::filesystem::path& target);

// The errno value of a system error code of the standard library (a Win32
// error on Windows); false where these codes are errno values already.
bool errno_of_system_error(int value, int& error_number);

// The reasons inspect_target gives.
// An existing file that its user may not write is not replaced, as cp would
// not replace it, although the folder would let a new file take its place.
inline constexpr const char* write_protected_reason = "the file is write-protected";
inline constexpr const char* not_a_file_reason = "is a device, pipe or socket, not a file";

}  // namespace quillfen
