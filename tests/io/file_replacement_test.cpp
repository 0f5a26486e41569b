// The replacement of a file: a write that fails at the last moment, targets
// that their user may not write, and writes of every size.

#include "io/files/file_replacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "io/files/path_conversion.h"
#include "tests/support/temp_folder.h"

#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace quillfen;

namespace {

#ifndef _WIN32
// Caps the size of the files this process writes (RLIMIT_FSIZE) while it
// lives: a write past the cap fails with EFBIG, as on a full disk, and needs
// no privilege.
class file_size_cap {
public:
    explicit file_size_cap(rlim_t bytes) {
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        set_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
        if (!set_) return;
        rlimit capped = previous_;
        capped.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~file_size_cap() {
        if (set_) ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previous_handler_);
    }
    file_size_cap(const file_size_cap&) = delete;
    file_size_cap& operator=(const file_size_cap&) = delete;
    bool set() const { return set_; }

private:
    rlimit previous_{};
    bool set_ = false;
    void (*previous_handler_)(int) = SIG_DFL;
};

// A replacement whose last write fails, at the commit, whether all of it fits
// the write buffer or an earlier part was written already: the target is
// touched only after the last byte is on disk, so it keeps its contents.
TEST(FileReplacement, AWriteThatFailsAtTheCommitKeepsTheTarget) {
    const struct {
        size_t size;  // written in one call
        rlim_t cap;
    } cases[] = {
        {30000, 8192},    // within the 64 KiB buffer: written only by the commit
        {100000, 81920},  // the first 64 KiB go out early; the rest fails at the commit
    };
    for (const temporary_naming naming :
         {temporary_naming::unnamed_where_possible, temporary_naming::named}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.size << " bytes, named " << (naming == temporary_naming::named));
            temp_folder folder;
            const std::filesystem::path target = folder.path / "keep.png";
            write_file_bytes(target, "old contents");
            operation_result result = succeeded();
            {
                file_size_cap cap(c.cap);
                ASSERT_TRUE(cap.set());
                file_replacement file;
                ASSERT_TRUE(begin_file_replacement(file, target, naming));
                const std::string bytes(c.size, 'n');
                write_to_replacement(file, bytes.data(), bytes.size());
                result = commit_file_replacement(file);
            }
            EXPECT_EQ(result.code, result_code::file_error);
            EXPECT_EQ(result.reason, "the file is larger than the disk or the system allows");
            EXPECT_EQ(read_file_bytes(target), "old contents");
            EXPECT_EQ(list_folder(folder.path), "keep.png");
        }
    }
}

// Replaces `target` as `user`, in a process of its own: 0 when replaced, 1
// when refused as write-protected, 4 as "permission denied" (by the folder), 2
// for another failure.
int replace_as(uid_t user, const std::filesystem::path& target) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (user != ::geteuid() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(3);
        file_replacement file;
        const operation_result begun = begin_file_replacement(file, target);
        if (!begun)
            ::_exit(begun.reason == "the file is write-protected" ? 1
                    : begun.reason == "permission denied"         ? 4
                                                                  : 2);
        write_to_replacement(file, "new", 3);
        ::_exit(commit_file_replacement(file) ? 0 : 2);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A file that its user may not write is refused, as cp refuses it; one the user
// may write is replaced, whoever owns it. Run as root, the checks that need
// another user run as nobody; root itself may write every file.
TEST(FileReplacement, AWriteProtectedTargetIsRefusedUnlessItsUserMayWriteIt) {
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();  // nobody
    temp_folder folder;
    // The folder lets anyone make files, so that only the target's own mode decides.
    std::filesystem::permissions(folder.path, std::filesystem::perms::all);
    const struct {
        const char* name;
        std::filesystem::perms mode;
        int expected;
    } cases[] = {
        {"read-only.png", std::filesystem::perms(0444), 1},
        {"owner-only.png", std::filesystem::perms(0644), root ? 1 : 0},  // owned by root when root
        {"anyone.png", std::filesystem::perms(0666), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path target = folder.path / c.name;
        write_file_bytes(target, "old");
        std::filesystem::permissions(target, c.mode);
        EXPECT_EQ(replace_as(user, target), c.expected);
        EXPECT_EQ(read_file_bytes(target), c.expected == 0 ? "new" : "old");
        // The replacement keeps the permission bits.
        EXPECT_EQ(std::filesystem::status(target).permissions(), c.mode);
    }
    if (root) {
        // Root may write every file, as cp has it.
        const std::filesystem::path target = folder.path / "read-only.png";
        EXPECT_EQ(replace_as(0, target), 0);
        EXPECT_EQ(read_file_bytes(target), "new");
    }
    EXPECT_EQ(list_folder(folder.path), "anyone.png owner-only.png read-only.png");

    // A folder its user may not write takes no new file, not even beside a
    // target that anyone may write.
    temp_folder closed;
    write_file_bytes(closed.path / "anyone.png", "old");
    std::filesystem::permissions(closed.path / "anyone.png", std::filesystem::perms(0666));
    std::filesystem::permissions(closed.path, std::filesystem::perms(0555));
    EXPECT_EQ(replace_as(user, closed.path / "anyone.png"), 4);
    EXPECT_EQ(replace_as(user, closed.path / "new.png"), 4);
    std::filesystem::permissions(closed.path, std::filesystem::perms(0755));
    EXPECT_EQ(read_file_bytes(closed.path / "anyone.png"), "old");
    EXPECT_EQ(list_folder(closed.path), "anyone.png");
}
#else
// The read-only attribute protects a file from everyone until it is cleared.
TEST(FileReplacement, AReadOnlyTargetIsRefused) {
    temp_folder folder;
    const std::filesystem::path target = folder.path / "read-only.png";
    write_file_bytes(target, "old");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    file_replacement file;
    const operation_result begun = begin_file_replacement(file, target);
    EXPECT_FALSE(begun);
    EXPECT_EQ(begun.reason, "the file is write-protected");
    EXPECT_EQ(read_file_bytes(target), "old");
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(begin_file_replacement(file, target));
    write_to_replacement(file, "new", 3);
    EXPECT_TRUE(commit_file_replacement(file));
    EXPECT_EQ(read_file_bytes(target), "new");
}
#endif

// Writes of every size around the 64 KiB buffer, in an order that leaves it
// empty, part full and full before a large write, over more than the 4 MiB
// after which the bytes are sent toward the disk: the file holds exactly what
// was written, in order.
TEST(FileReplacement, WritesOfEverySizeArriveInOrder) {
    const size_t buffer = size_t{1} << 16;
    const size_t sizes[] = {buffer,     1,       buffer - 1, 3 * buffer + 7, buffer,
                            5 << 20,    17,      buffer + 1, 2 * buffer,     0,
                            buffer - 5, 3 << 20, buffer};
    std::string expected;
    uint32_t next = 1;
    temp_folder folder;
    const std::filesystem::path target = folder.path / "pieces.dds";
    file_replacement file;
    ASSERT_TRUE(begin_file_replacement(file, target));
    for (const size_t size : sizes) {
        std::string piece(size, '\0');
        for (char& c : piece) {
            next = next * 1664525u + 1013904223u;
            c = static_cast<char>(next >> 24);
        }
        write_to_replacement(file, piece.data(), piece.size());
        expected += piece;
    }
    ASSERT_TRUE(commit_file_replacement(file));
    const std::string written = read_file_bytes(target);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

}  // namespace
