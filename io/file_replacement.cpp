#include "io/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr size_t buffer_capacity = size_t{1} << 16;

#ifdef _WIN32
int open_exclusive(const std::filesystem::path& path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long write_some(int descriptor, const char* data, size_t size) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return _write(descriptor, data, chunk);
}
int sync_descriptor(int descriptor) { return _commit(descriptor); }
int close_descriptor(int descriptor) { return _close(descriptor); }
#else
int open_exclusive(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long write_some(int descriptor, const char* data, size_t size) {
    return ::write(descriptor, data, size);
}
int sync_descriptor(int descriptor) { return ::fsync(descriptor); }
int close_descriptor(int descriptor) { return ::close(descriptor); }
#endif

void set_reason(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

void remember_error(file_replacement& file, int error_number) {
    if (file.error_number == 0) file.error_number = error_number != 0 ? error_number : EIO;
}

void flush_buffer(file_replacement& file) {
    const char* data = file.buffer.data();
    size_t left = file.buffer.size();
    while (left > 0 && file.error_number == 0) {
        const long long written = write_some(file.descriptor, data, left);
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

std::filesystem::path temporary_name_for(const std::filesystem::path& target, unsigned number) {
    std::filesystem::path name = target.filename();
    name += ".quillfen-" + std::to_string(number) + ".tmp";
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? name : folder / name;
}

}  // namespace

std::string describe_file_error(int error_number) {
    switch (error_number) {
        case ENOENT: return "no such file or folder";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOSPC: return "the disk is full";
        case EISDIR: return "is a folder, not a file";
        case EROFS: return "the disk is read-only";
        case ENAMETOOLONG: return "the name is too long";
        case ENOTDIR: return "a part of the path is not a folder";
        case EMFILE:
        case ENFILE: return "too many files are open";
#ifdef EDQUOT
        case EDQUOT: return "the disk quota is exhausted";
#endif
        default: return std::strerror(error_number);
    }
}

bool begin_file_replacement(file_replacement& file, const std::filesystem::path& target,
                            std::string* failure_reason) {
    file = file_replacement{};
    file.target = target;
    std::random_device seed;
    std::minstd_rand numbers(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        file.temporary = temporary_name_for(target, static_cast<unsigned>(numbers()));
        file.descriptor = open_exclusive(file.temporary);
        if (file.descriptor >= 0) break;
        if (errno != EEXIST) {
            const int error_number = errno;
            file.temporary.clear();
            set_reason(failure_reason, describe_file_error(error_number));
            return false;
        }
    }
    if (file.descriptor < 0) {
        file.temporary.clear();
        set_reason(failure_reason, "could not create a temporary file beside it");
        return false;
    }
    file.buffer.reserve(buffer_capacity);
    return true;
}

void write_to_replacement(file_replacement& file, const void* data, size_t size) {
    if (file.descriptor < 0 || file.error_number != 0) return;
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

bool commit_file_replacement(file_replacement& file, std::string* failure_reason) {
    if (file.descriptor < 0) {
        set_reason(failure_reason, "the file was not open");
        return false;
    }
    flush_buffer(file);
    if (file.error_number == 0 && sync_descriptor(file.descriptor) != 0) remember_error(file, errno);
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    if (close_descriptor(descriptor) != 0) remember_error(file, errno);

    if (file.error_number == 0) {
        // rename replaces an existing target in one step, on Windows too.
        std::error_code error;
        std::filesystem::rename(file.temporary, file.target, error);
        if (error) {
            remember_error(file, error.value() != 0 ? error.default_error_condition().value() : EIO);
            if (std::filesystem::is_directory(file.target)) file.error_number = EISDIR;
        }
    }
    if (file.error_number != 0) {
        set_reason(failure_reason, describe_file_error(file.error_number));
        abandon_file_replacement(file);
        return false;
    }
    file.temporary.clear();
    return true;
}

void abandon_file_replacement(file_replacement& file) {
    if (file.descriptor >= 0) {
        close_descriptor(file.descriptor);
        file.descriptor = -1;
    }
    if (!file.temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file.temporary, ignored);
        file.temporary.clear();
    }
    file.buffer.clear();
}
