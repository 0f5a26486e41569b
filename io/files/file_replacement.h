#pragma once

// The replacement of one file by new contents, written beside it under a
// temporary name and put in place in one step once all of it is on the disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/operation_result.h"
#include "io/files/temporary_cleanup.h"

namespace quillfen {

// How the temporary file is made. On Linux it is created without a name
// (O_TMPFILE) where the file system allows, so that nothing is left behind even
// when the process is killed, and is given a name only at the commit; a named
// temporary is the fallback and the only kind elsewhere.
enum class temporary_naming { unnamed_where_possible, named };

class file_replacement;

// Starts replacing `target`. A symbolic link is followed to the file it names,
// which is the one replaced (the link stays). An existing target that is not a
// regular file (a folder, device, pipe or socket) is refused, and so is one
// that the process may not write ("the file is write-protected": its mode on
// Linux, its read-only attribute on Windows). The replacement is a new file:
// it keeps the permission bits, but its owner is the writer and a hard link
// to the old file keeps the old contents. The temporary has
// a short name of its own in the final file's folder. On failure `file` holds
// nothing and nothing is left on disk.
operation_result begin_file_replacement(
    file_replacement& file, const std::filesystem::path& target,
    temporary_naming naming = temporary_naming::unnamed_where_possible);

// Appends bytes; a failed write is remembered and reported by the commit.
void write_to_replacement(file_replacement& file, const void* data, size_t size);

// Writes what is buffered, syncs and closes the temporary file, then moves it
// over the target. On any failure removes the temporary file and leaves the
// target as it was.
operation_result commit_file_replacement(file_replacement& file);

// Closes and removes the temporary file, if any. Safe to call more than once.
void abandon_file_replacement(file_replacement& file);

// The temporary's name; empty while it has none (an unnamed temporary, or no
// replacement under way).
const std::filesystem::path& temporary_name_of(const file_replacement& file);

// Whether the temporary is open without a name (O_TMPFILE), not yet linked in.
bool has_unnamed_temporary(const file_replacement& file);

// Whether a temporary file is open: between a successful begin and the commit
// or the abandonment.
bool is_replacing(const file_replacement& file);

// A file being written in its target's folder. Owns the open temporary file:
// moving hands it over, and the destructor abandons a replacement that was not
// committed. The target is replaced only by commit_file_replacement, after
// every write, the flush to disk and the close have succeeded.
class file_replacement {
public:
    file_replacement() = default;
    file_replacement(file_replacement&& other) noexcept;
    file_replacement& operator=(file_replacement&& other) noexcept;
    file_replacement(const file_replacement&) = delete;
    file_replacement& operator=(const file_replacement&) = delete;
    ~file_replacement();

    friend operation_result begin_file_replacement(file_replacement& file,
                                                   const std::filesystem::path& target,
                                                   temporary_naming naming);
    friend void write_to_replacement(file_replacement& file, const void* data, size_t size);
    friend operation_result commit_file_replacement(file_replacement& file);
    friend void abandon_file_replacement(file_replacement& file);
    friend const std::filesystem::path& temporary_name_of(const file_replacement& file);
    friend bool has_unnamed_temporary(const file_replacement& file);
    friend bool is_replacing(const file_replacement& file);

private:
    // Keeps the first failure (an errno value; EIO for 0).
    void remember_error(int error_number);
    // Writes `size` bytes to the temporary, all of them unless a call fails.
    void write_bytes(const char* data, size_t size);
    // Writes the buffer to the temporary and empties it.
    void flush_buffer();
    // Names the temporary in `folder` with `make`, which creates an entry under
    // the name it is given and returns 0 or an errno value; retries names taken
    // already.
    template <typename make_function>
    int name_temporary(const std::filesystem::path& folder, make_function make);

    std::filesystem::path target;     // the file replaced: a symbolic link's final file
    std::filesystem::path temporary;  // the temporary's name; empty while it has none
    std::intptr_t handle = -1;        // file descriptor, or a Windows file handle
    bool unnamed = false;             // created with O_TMPFILE, not yet linked in
    temporary_registration cleanup_slot = nullptr;  // the temporary's place in the
                                                    // interruption registry
    std::vector<char> buffer;
    int error_number = 0;         // first failure, as an errno value; 0 while all is well
    uint64_t written = 0;         // bytes handed to the system so far
    uint64_t writeback_from = 0;  // the first byte whose writing to the disk is not begun
};

// The file a path names once symbolic links in its last part are followed, as
// far as they lead (the end may not exist yet). Sets `error_number` to ELOOP and
// returns `path` when the links go round.
std::filesystem::path follow_symbolic_links(const std::filesystem::path& path, int& error_number);

}  // namespace quillfen
