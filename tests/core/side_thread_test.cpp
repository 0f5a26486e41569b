#include "core/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/parallel_bands.h"

namespace quillfen {
namespace {

using std::chrono::steady_clock;

// Waits until `flag` is set, for at most five seconds; whether it was.
bool wait_for(const std::atomic<bool>& flag) {
    const auto give_up = steady_clock::now() + std::chrono::seconds(5);
    while (!flag.load()) {
        if (steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(SideWork, RunsOnAnotherThreadWhileTheCallerGoesOn) {
    // The work waits for the caller, which waits for the work: both must run
    // at once, so run in turn they would each give up.
    std::atomic<bool> caller_went_on{false};
    std::atomic<bool> work_started{false};
    bool saw_the_caller = false;
    std::thread::id ran_on;
    side_work work([&] {
        ran_on = std::this_thread::get_id();
        work_started = true;
        saw_the_caller = wait_for(caller_went_on);
    });
    EXPECT_TRUE(work.pending());
    caller_went_on = true;
    EXPECT_TRUE(wait_for(work_started));
    work.finish();
    EXPECT_FALSE(work.pending());
    EXPECT_TRUE(saw_the_caller);
    EXPECT_NE(ran_on, std::this_thread::get_id());

    // The same thread serves the next piece of work, which sees what the
    // caller wrote before starting it.
    int written = 41;
    std::thread::id next_on;
    int seen = 0;
    side_work next([&] {
        next_on = std::this_thread::get_id();
        seen = written + 1;
    });
    next.finish();
    EXPECT_EQ(next_on, ran_on);
    EXPECT_EQ(seen, 42);
}

TEST(SideWork, StartedWhileTheSideThreadIsBusyRunsAtOnceOnTheCaller) {
    std::atomic<bool> release{false};
    side_work first([&] { wait_for(release); });
    std::thread::id second_on;
    side_work second([&] { second_on = std::this_thread::get_id(); });
    EXPECT_FALSE(second.pending());
    EXPECT_EQ(second_on, std::this_thread::get_id());
    release = true;
    first.finish();

    // Work started from inside side work runs where it is started, and a
    // band job from inside it still covers every item.
    std::thread::id outer_on;
    std::thread::id inner_on;
    std::atomic<int64_t> covered{0};
    side_work outer([&] {
        outer_on = std::this_thread::get_id();
        side_work inner([&] { inner_on = std::this_thread::get_id(); });
        run_in_bands(4, 1000, 1, [&](int64_t begin, int64_t end) { covered += end - begin; });
    });
    outer.finish();
    EXPECT_EQ(inner_on, outer_on);
    EXPECT_EQ(covered.load(), 1000);
}

TEST(SideWork, ItsFailureReachesTheOwnerAndTheThreadServesOn) {
    side_work failing([] { throw std::runtime_error("no room"); });
    EXPECT_THROW(failing.finish(), std::runtime_error);
    EXPECT_FALSE(failing.pending());
    EXPECT_NO_THROW(failing.finish());

    bool ran = false;
    side_work after([&] { ran = true; });
    after.finish();
    EXPECT_TRUE(ran);
}

TEST(SideWork, AMovedOwnerFinishesAndOneGoingFinishesItself) {
    std::atomic<bool> release{false};
    bool done = false;
    side_work started([&] {
        wait_for(release);
        done = true;
    });
    side_work moved = std::move(started);
    EXPECT_FALSE(started.pending());
    EXPECT_TRUE(moved.pending());
    release = true;
    moved.finish();
    EXPECT_TRUE(done);

    int count = 0;
    {
        side_work going([&] { ++count; });
    }
    EXPECT_EQ(count, 1);
    // Assigning over pending work finishes it first.
    side_work replaced([&] { ++count; });
    replaced = side_work([&] { ++count; });
    replaced.finish();
    EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace quillfen
