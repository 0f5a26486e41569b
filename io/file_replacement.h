#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A file being written under a temporary name in its target's folder. The target
// is replaced only by commit_file_replacement, after every write, the flush to
// disk and the close have succeeded; abandoning removes the temporary file.
struct file_replacement {
    std::filesystem::path target;
    std::filesystem::path temporary;
    std::intptr_t handle = -1;  // file descriptor, or a Windows file handle
    std::vector<char> buffer;
    int error_number = 0;  // first failure, as an errno value; 0 while all is well
};

// Creates the temporary file beside `target`. On failure returns false and sets
// `failure_reason`; nothing is left on disk.
bool begin_file_replacement(file_replacement& file, const std::filesystem::path& target,
                            std::string* failure_reason);

// Appends bytes; a failed write is remembered and reported by the commit.
void write_to_replacement(file_replacement& file, const void* data, size_t size);

// Flushes, syncs and closes the temporary file, then moves it over the target.
// On any failure removes the temporary file, leaves the target as it was,
// returns false and sets `failure_reason`.
bool commit_file_replacement(file_replacement& file, std::string* failure_reason);

// Closes and removes the temporary file, if any. Safe to call more than once.
void abandon_file_replacement(file_replacement& file);

// A short plain-language text for an errno value met while reading or writing files.
std::string describe_file_error(int error_number);
