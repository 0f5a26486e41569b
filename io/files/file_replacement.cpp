/*
 * Writes new contents to a temporary file in the target's folder and renames it over the target at
 * the commit. Begin resolves links, inspects the target and opens the temporary; writes gather in
 * a buffer; commit flushes, syncs, names an unnamed temporary, closes and renames. The first
 * failure is kept in the object, turns later writes into no-ops and surfaces at the commit.
 * Abandoning is the shared way out for failed commits, a new begin, move assignment and
 * destruction.
 */
#include "io/files/file_replacement.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "io/files/file_errors.h"
#include "io/files/system_file_calls.h"
#include "io/files/temporary_cleanup.h"

namespace quillfen {

namespace {

// 65536 bytes. The buffer is flushed on reaching exactly this size, so it never holds more.
constexpr size_t buffer_capacity = size_t{1} << 16;

// Bytes written between requests that the system begin putting them on the
// disk, so that the sync at the end waits for the last few alone.
constexpr uint64_t writeback_bytes = uint64_t{4} << 20;

operation_result file_failure(int error_number) {
    return failed(result_code::file_error, describe_file_error(error_number));
}

// A bare name such as "a.txt" has an empty parent path; "." stands in for it, so that the
// temporary is still created next to the target.
std::filesystem::path folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// A short name of its own, so that a target whose name is as long as the file
// system allows still has a temporary.
std::filesystem::path temporary_name_in(const std::filesystem::path& folder, uint32_t number) {
    // The longest name is 10 + 8 + 4 = 22 characters plus the terminator, which fits.
    char name[32];
    std::snprintf(name, sizeof name, ".quillfen-%08x.tmp", static_cast<unsigned>(number));
    return folder / name;
}

// Each thread has its own generator, so no lock is needed. Mixing in the counter varies the seeds
// even if the random device repeats a value. Numbers may still collide; name_temporary retries
// then.
uint32_t random_number() {
    static std::atomic<uint32_t> counter{0};
    thread_local std::minstd_rand numbers(std::random_device{}() ^ counter.fetch_add(1));
    return static_cast<uint32_t>(numbers());
}

}  // namespace

std::filesystem::path follow_symbolic_links(const std::filesystem::path& path, int& error_number) {
    std::filesystem::path current = path;
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code error;
        // A path that does not exist or cannot be examined is not a symbolic link either, so it
        // ends the walk and is returned as it stands.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        const std::filesystem::path link = std::filesystem::read_symlink(current, error);
        if (error) return current;
        // A relative link counts from the folder holding the link: /a/b pointing to c leads to
        // /a/c.
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    // Forty links followed without reaching an end are treated as a loop.
    error_number = ELOOP;
    return path;
}

// Later failures are often consequences of the first, so they do not overwrite it. Zero becomes
// EIO because a stored 0 means success.
void file_replacement::remember_error(int error) {
    if (error_number == 0) error_number = error != 0 ? error : EIO;
}

void file_replacement::write_bytes(const char* data, size_t left) {
    while (left > 0 && error_number == 0) {
        // The system may take fewer bytes than offered, so the loop goes on from where it stopped;
        // an interrupted call is simply repeated.
        const long long count = write_some(handle, data, left);
        if (count < 0) {
            if (errno == EINTR) continue;
            remember_error(errno);
        } else if (count == 0) {
            // A write that takes nothing without an error would repeat forever; it is reported as
            // a full disk instead.
            remember_error(ENOSPC);
        } else {
            data += count;
            left -= static_cast<size_t>(count);
            written += static_cast<uint64_t>(count);
        }
    }
    // Checked once per call, after the loop, so one large write can start more than 4 MiB at a
    // time.
    if (error_number == 0 && written - writeback_from >= writeback_bytes) {
        begin_writeback(handle, writeback_from, written - writeback_from);
        writeback_from = written;
    }
}

void file_replacement::flush_buffer() {
    write_bytes(buffer.data(), buffer.size());
    buffer.clear();
}

// Up to 100 names are tried, and EEXIST comes back only when all were taken. The name is stored
// and registered only after `make` succeeded, so abandoning cannot remove an entry that belongs to
// someone else.
template <typename make_function>
int file_replacement::name_temporary(const std::filesystem::path& folder, make_function make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path name = temporary_name_in(folder, random_number());
        const int error = make(name);
        if (error == EEXIST) continue;
        if (error != 0) return error;
        temporary = name;
        cleanup_slot = register_temporary_file(name);
        return 0;
    }
    return EEXIST;
}

// The source is left without handle, slot or name, so its destructor neither closes the file nor
// removes the temporary now owned here.
file_replacement::file_replacement(file_replacement&& other) noexcept
    : target(std::move(other.target)),
      temporary(std::move(other.temporary)),
      handle(std::exchange(other.handle, -1)),
      unnamed(std::exchange(other.unnamed, false)),
      cleanup_slot(std::exchange(other.cleanup_slot, nullptr)),
      buffer(std::move(other.buffer)),
      error_number(std::exchange(other.error_number, 0)),
      written(std::exchange(other.written, 0)),
      writeback_from(std::exchange(other.writeback_from, 0)) {
    // A moved-from path has no guaranteed value, so it is emptied explicitly.
    other.temporary.clear();
}

file_replacement& file_replacement::operator=(file_replacement&& other) noexcept {
    // Without this test, self-assignment would abandon the very replacement it should keep.
    // Otherwise the one held here is abandoned first, or its handle and temporary would be lost.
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
        written = std::exchange(other.written, 0);
        writeback_from = std::exchange(other.writeback_from, 0);
    }
    return *this;
}

file_replacement::~file_replacement() { abandon_file_replacement(*this); }

operation_result begin_file_replacement(file_replacement& file,
                                        const std::filesystem::path& requested,
                                        temporary_naming naming) {
    // The object can be reused: a replacement still under way is dropped, and its error and byte
    // counts must not carry over into the new one.
    abandon_file_replacement(file);
    file.error_number = 0;
    file.written = 0;
    file.writeback_from = 0;
    int loop_error = 0;
    file.target = follow_symbolic_links(requested, loop_error);
    if (loop_error != 0) return file_failure(loop_error);
    // Done before anything is created, so a refusal has nothing to clean up.
    if (operation_result refusal = inspect_target(file.target); !refusal) return refusal;
    const std::filesystem::path folder = folder_of(file.target);

    if (naming == temporary_naming::unnamed_where_possible) {
        file.handle = open_unnamed(folder);
        file.unnamed = file.handle >= 0;
    }
    // Reached when a named temporary was asked for and also when the unnamed one could not be
    // opened.
    if (file.handle < 0) {
        const int error_number =
            file.name_temporary(folder, [&](const std::filesystem::path& name) {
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
    // Only with an empty buffer, or these bytes would overtake earlier ones. Of 200000 bytes,
    // 196608 (three buffers) go straight out and 3392 are buffered below.
    if (file.buffer.empty() && size >= buffer_capacity) {
        // Whole buffers' worth go to the system as they are, without a copy.
        const size_t whole = size - size % buffer_capacity;
        file.write_bytes(bytes, whole);
        bytes += whole;
        size -= whole;
    }
    while (size > 0 && file.error_number == 0) {
        // At least 1, since a full buffer is flushed at once; each round therefore makes progress.
        const size_t room = buffer_capacity - file.buffer.size();
        const size_t taken = size < room ? size : room;
        file.buffer.insert(file.buffer.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (file.buffer.size() == buffer_capacity) file.flush_buffer();
    }
}

operation_result commit_file_replacement(file_replacement& file) {
    if (file.handle < 0) return failed(result_code::invalid_request, "the file was not open");
    // Every byte reaches the disk and the file is closed before the target is
    // touched: a failure up to the rename leaves the target as it was.
    file.flush_buffer();
    if (file.error_number == 0 && sync_file(file.handle) != 0) file.remember_error(errno);
    // The name is given after the sync, so it never shows a partly written file, and before the
    // close, because linking needs the open handle.
    if (file.error_number == 0 && file.unnamed) {
        const std::intptr_t unnamed_handle = file.handle;
        const int error_number = file.name_temporary(
            folder_of(file.target),
            [&](const std::filesystem::path& name) { return link_unnamed(unnamed_handle, name); });
        if (error_number != 0) file.remember_error(error_number);
        file.unnamed = false;
    }
    // The handle is given up before closing, so the abandonment below cannot close it a second
    // time, even if the close fails.
    const std::intptr_t handle = std::exchange(file.handle, -1);
    if (close_file(handle) != 0) file.remember_error(errno);

    if (file.error_number == 0) {
        // Replaces an existing target in one step.
        if (replace_file(file.temporary, file.target) != 0) {
            file.remember_error(errno);
            std::error_code ignored;
            // A folder in the target's place gives differing rename errors, so it is looked for
            // and reported as such, overriding the first error.
            if (std::filesystem::is_directory(file.target, ignored)) file.error_number = EISDIR;
        }
    }
    if (file.error_number != 0) {
        const operation_result result = file_failure(file.error_number);
        abandon_file_replacement(file);
        return result;
    }
    // The rename has used up the temporary's name. Forgetting it here keeps a later abandonment or
    // the destructor from trying to remove it.
    unregister_temporary_file(std::exchange(file.cleanup_slot, nullptr));
    file.temporary.clear();
    file.buffer.clear();
    return succeeded();
}

// Each step resets what it released, so a repeated call finds nothing to do. The file is closed
// before its removal, which Windows may otherwise refuse, and unregistered only afterwards, so an
// interruption in between still finds it listed. An unnamed temporary vanishes with the close. The
// error number stays until the next begin.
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

const std::filesystem::path& temporary_name_of(const file_replacement& file) {
    return file.temporary;
}

bool has_unnamed_temporary(const file_replacement& file) { return file.unnamed; }

bool is_replacing(const file_replacement& file) { return file.handle >= 0; }

}  // namespace quillfen
