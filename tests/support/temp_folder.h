#pragma once

// Folders and files the tests make on disk and read back.

#include <filesystem>
#include <string>

#include "core/image_data.h"

namespace quillfen {

// A new empty folder, removed with its contents when the holder goes.
struct temp_folder {
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    // UTF-8 path of `name` inside the folder.
    std::string file(const std::string& name) const;

    std::filesystem::path path;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);

// Writes bytes to a file, replacing it.
void write_file_bytes(const std::filesystem::path& path, const std::string& bytes);

// Names of the entries of a folder, sorted.
std::string list_folder(const std::filesystem::path& path);

}  // namespace quillfen
