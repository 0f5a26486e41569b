// A program that holds replacements of files open half-written until a signal
// ends it, for the tests of the interruption handlers:
//   interrupted_save_helper named|unnamed|named-after-longer TARGET...
// It starts one replacement per target, each from a thread of its own, writes
// more than the write buffer holds to each, prints each temporary's name (or
// "unnamed") and then "ready", and waits. With named-after-longer it first
// starts and abandons a named replacement in a folder of a longer name beside
// the first target, so that the registry's place is used again by a shorter path.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/files/file_replacement.h"
#include "io/files/path_conversion.h"
#include "io/files/temporary_cleanup.h"

using namespace quillfen;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: interrupted_save_helper named|unnamed|named-after-longer TARGET...\n");
        return 2;
    }
    remove_temporary_files_on_interrupt();
    const bool after_longer = std::strcmp(argv[1], "named-after-longer") == 0;
    const temporary_naming naming = std::strcmp(argv[1], "named") == 0 || after_longer
                                        ? temporary_naming::named
                                        : temporary_naming::unnamed_where_possible;
    if (after_longer) {
        const std::filesystem::path longer =
            path_from_utf8(argv[2]).parent_path() /
            "a-folder-whose-name-is-much-longer-than-any-of-the-targets";
        std::filesystem::create_directory(longer);
        file_replacement abandoned;
        if (!begin_file_replacement(abandoned, longer / "target.png", temporary_naming::named)) {
            std::fprintf(stderr, "interrupted_save_helper: the longer one could not start\n");
            return 1;
        }
        abandon_file_replacement(abandoned);
        std::filesystem::remove(longer);
    }
    std::vector<file_replacement> files(static_cast<size_t>(argc - 2));
    std::vector<std::thread> threads;
    std::vector<int> failures(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            if (!begin_file_replacement(files[i], path_from_utf8(argv[i + 2]), naming)) {
                failures[i] = 1;
                return;
            }
            const std::string bytes(200000, 'n');
            write_to_replacement(files[i], bytes.data(), bytes.size());
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < files.size(); ++i) {
        if (failures[i] != 0) {
            std::fprintf(stderr, "interrupted_save_helper: %s: could not start\n", argv[i + 2]);
            return 1;
        }
        std::printf("%s\n", has_unnamed_temporary(files[i])
                                ? "unnamed"
                                : path_to_utf8(temporary_name_of(files[i])).c_str());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
