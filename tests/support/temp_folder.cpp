/*
 * Gives a test its own directory under the system's temporary one, claimed by the constructor and
 * deleted by the destructor, and passes file contents and listings as strings that compare
 * directly.
 */
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "io/files/path_conversion.h"

namespace quillfen {

temp_folder::temp_folder() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        path = base / ("quillfen-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        // create_directory returns false for a name already taken, so the next counter value is
        // tried; other failures throw and end the loop.
        if (std::filesystem::create_directory(path)) break;
    }
}

temp_folder::~temp_folder() {
    // The error_code overload reports a failed removal here instead of throwing from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string temp_folder::file(const std::string& name) const {
    return path_to_utf8(path / path_from_utf8(name));
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string list_folder(const std::filesystem::path& path) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives no entries, so the result is empty as for an empty
    // folder.
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

}  // namespace quillfen
