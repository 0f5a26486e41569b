// A save ended by a signal leaves its target as it was and no temporary file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/files/path_conversion.h"
#include "tests/support/temp_folder.h"

using namespace quillfen;

namespace {

struct helper_run {
    pid_t process = -1;
    std::vector<std::string> temporaries;  // as the helper printed them
    bool ready = false;
};

// Starts the helper on `targets` and reads what it prints until it is ready.
helper_run start_helper(const char* naming, const std::vector<std::string>& targets) {
    helper_run run;
    int output[2];
    if (::pipe(output) != 0) return run;
    std::vector<std::string> words = {INTERRUPTED_SAVE_HELPER, naming};
    words.insert(words.end(), targets.begin(), targets.end());
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    run.process = ::fork();
    if (run.process == 0) {
        ::dup2(output[1], 1);
        ::close(output[0]);
        ::close(output[1]);
        ::execv(arguments[0], arguments.data());
        ::_exit(127);
    }
    ::close(output[1]);
    FILE* lines = ::fdopen(output[0], "r");
    char line[8192];
    while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text == "ready") {
            run.ready = true;
            break;
        }
        run.temporaries.push_back(text);
    }
    if (lines != nullptr) std::fclose(lines);
    return run;
}

TEST(Interruption, SignalsRemoveTheTemporariesOfEverySaveInProgress) {
    const struct {
        const char* naming;
        int signal_number;
        int saves;
    } cases[] = {
        {"named", SIGTERM, 3},
        {"named", SIGINT, 3},
        {"named", SIGHUP, 3},
        {"unnamed", SIGTERM, 3},
        {"unnamed", SIGKILL, 3},
        // More saves at once than any fixed table would hold.
        {"named", SIGTERM, 300},
        // A place of the registry used again by a path shorter than its last one.
        {"named-after-longer", SIGTERM, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.naming << ", signal " << c.signal_number << ", " << c.saves << " saves");
        temp_folder folder;
        std::vector<std::string> targets;
        std::vector<std::string> names;
        std::string listing;
        for (int i = 0; i < c.saves; ++i) {
            std::string name = c.saves == 3 ? std::string(1, static_cast<char>('a' + i))
                                            : std::to_string(1000 + i);
            name += ".png";
            write_file_bytes(folder.path / name, "old " + name);
            targets.push_back(folder.file(name));
            names.push_back(name);
            listing += (listing.empty() ? "" : " ") + name;
        }
        const helper_run run = start_helper(c.naming, targets);
        ASSERT_GT(run.process, 0);
        ASSERT_TRUE(run.ready);
        ASSERT_EQ(run.temporaries.size(), targets.size());
        // The saves really are in progress: their temporaries are on disk,
        // named ones with their names, unnamed ones without.
        for (const std::string& temporary : run.temporaries) {
            if (std::string(c.naming) != "unnamed") {
                EXPECT_TRUE(std::filesystem::exists(path_from_utf8(temporary))) << temporary;
            } else {
                EXPECT_EQ(temporary, "unnamed");
            }
        }
        ASSERT_EQ(::kill(run.process, c.signal_number), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(run.process, &status, 0), run.process);
        // Ended by the signal itself, as without the handlers.
        EXPECT_TRUE(WIFSIGNALED(status));
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
        }
        EXPECT_EQ(list_folder(folder.path), listing);
        for (const std::string& name : names)
            EXPECT_EQ(read_file_bytes(folder.path / name), "old " + name);
    }
}

}  // namespace
