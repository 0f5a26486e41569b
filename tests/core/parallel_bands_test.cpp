/*
 * Exercises the splitting of an index range [0, count) into contiguous bands that run on several
 * threads. band_count works out how many bands to use from the workers, the item count and the
 * smallest band; run_bands takes that number and passes each band's number to the callback, while
 * run_in_bands does both steps and passes just the range. Callbacks run concurrently, so the tests
 * count visits in atomics and guard shared containers with a mutex, then read them after the call
 * has returned. Later tests cover threads kept between calls, nested calls and simultaneous
 * callers, and the usable core count is checked against the affinity mask.
 */
#include "core/parallel_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "io/platform/usable_cores.h"

#if defined(__linux__)
#include <sched.h>
#endif

using namespace quillfen;

namespace {

TEST(ParallelBands, EveryIndexIsCoveredExactlyOnceInOrderedBands) {
    // The smallest band limits the split: 10 items in bands of at least 4 allow 2 bands, even with
    // 7 workers.
    struct band_case {
        int workers;
        int64_t count;
        int64_t smallest;
    };
    const band_case cases[] = {{1, 1000, 1}, {2, 1000, 1}, {7, 1000, 1},  {7, 10, 4},
                               {16, 3, 1},   {3, 1, 1},    {4, 4096, 64}, {5, 999, 0}};
    for (const band_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.count << " items");
        // Atomics can be neither copied nor moved, so the vector gets its final size at
        // construction, which also sets each counter to zero.
        std::vector<std::atomic<int>> visits(static_cast<size_t>(c.count));
        std::mutex lock;
        std::vector<std::pair<int64_t, int64_t>> bands;
        run_in_bands(c.workers, c.count, c.smallest, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) ++visits[static_cast<size_t>(i)];
            // The counters are atomic and need no lock, but growing the vector from several
            // threads does.
            std::lock_guard<std::mutex> hold(lock);
            bands.emplace_back(begin, end);
        });
        for (int64_t i = 0; i < c.count; ++i) ASSERT_EQ(visits[static_cast<size_t>(i)], 1) << i;
        EXPECT_LE(static_cast<int>(bands.size()), c.workers);
        for (const auto& band : bands) {
            EXPECT_LT(band.first, band.second);
            // A lone band takes the whole count, which may be less than the smallest size, so the
            // minimum is checked just when the range was split.
            if (static_cast<int64_t>(bands.size()) > 1) {
                EXPECT_GE(band.second - band.first, c.smallest);
            }
        }
    }
}

TEST(ParallelBands, NumberedBandsAreNumberedOnceEachInOrder) {
    for (int workers : {1, 3, 8}) {
        const int bands = band_count(workers, 100, 10);
        // 100 items in bands of at least 10 allow 10 bands, so each of these worker counts is the
        // limit itself.
        EXPECT_EQ(bands, std::min(workers, 10));
        std::mutex lock;
        // A begin of -1 marks a band not yet seen, which lets the callback notice a number handed
        // out twice.
        std::vector<std::pair<int64_t, int64_t>> seen(static_cast<size_t>(bands), {-1, -1});
        run_bands(bands, 100, [&](int band, int64_t begin, int64_t end) {
            std::lock_guard<std::mutex> hold(lock);
            // The two range checks come before band is used as an index. A failed ASSERT returns
            // from this callback alone, not from the test.
            ASSERT_GE(band, 0);
            ASSERT_LT(band, bands);
            EXPECT_EQ(seen[static_cast<size_t>(band)].first, -1) << "band " << band << " twice";
            seen[static_cast<size_t>(band)] = {begin, end};
        });
        // Each band must begin where the one before it ended and the last must end at 100, which
        // rules out gaps and overlaps without fixing how an uneven split such as 100 over 8 is
        // shared out.
        int64_t expected_begin = 0;
        for (const auto& range : seen) {
            EXPECT_EQ(range.first, expected_begin);
            expected_begin = range.second;
        }
        EXPECT_EQ(expected_begin, 100);
    }
}

// Four items for four workers give one item per band. The caller's own id must be among the four,
// so the calling thread runs a band as well and does not merely wait.
TEST(ParallelBands, SeveralWorkersRunOnSeveralThreads) {
    std::mutex lock;
    std::set<std::thread::id> threads;
    run_in_bands(4, 4, 1, [&](int64_t, int64_t) {
        std::lock_guard<std::mutex> hold(lock);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST(ParallelBands, BandCountsFollowTheWorkersGiven) {
    struct band_count_case {
        int workers;
        int64_t count;
        int64_t smallest;
        int bands;
    };
    // With 4 workers, 1000 items in bands of 300 give 1000 / 300 = 3 bands. With 3 workers, 65536
    // items in bands of 16384 would allow 4, so the workers decide. Zero or negative workers and
    // empty or negative counts give 1, and a smallest band of 0 does not limit the split.
    const band_count_case cases[] = {
        {1, 1000, 1, 1},  {4, 1000, 1, 4}, {4, 1000, 300, 3}, {16, 3, 1, 3},  {0, 1000, 1, 1},
        {-2, 1000, 1, 1}, {5, 0, 1, 1},    {5, -7, 1, 1},     {5, 999, 0, 5}, {3, 65536, 16384, 3}};
    for (const band_count_case& c : cases)
        EXPECT_EQ(band_count(c.workers, c.count, c.smallest), c.bands)
            << c.workers << " workers, " << c.count << " items, bands of " << c.smallest;
}

// What the observer saw, from the calling thread.
std::vector<std::array<int64_t, 3>> observed_counts;

TEST(ParallelBands, TheObserverSeesEveryBandCountAskedFor) {
    observed_counts.clear();
    // The lambda captures nothing and records into the namespace-level vector, which is cleared
    // first so that nothing from an earlier run is counted.
    observe_band_counts([](int workers, int64_t count, int bands) {
        observed_counts.push_back({workers, count, bands});
    });
    band_count(3, 100, 10);
    run_in_bands(2, 50, 1, [](int64_t, int64_t) {});
    // Removing the observer keeps later tests from adding to the vector. The call with 7 workers
    // after it must leave no entry.
    observe_band_counts(nullptr);
    band_count(7, 100, 10);
    const std::vector<std::array<int64_t, 3>> expected = {{3, 100, 3}, {2, 50, 2}};
    EXPECT_EQ(observed_counts, expected);
}

#if defined(__linux__)
// The usable cores are those of the affinity mask, not all the machine's.
TEST(UsableCores, CountTheAffinityMask) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable_core_count(), CPU_COUNT(&before));
    // Finds the lowest core in the current mask, since core 0 may not be one this thread is
    // allowed to use.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // The count is kept in a variable so that the full mask is back in place before the check.
    // Otherwise this thread, and threads it starts later, would stay confined to one core.
    const int narrowed = usable_core_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(narrowed, 1);
}
#endif

TEST(UsableCores, AtLeastOneAndNoMoreThanTheSystemReports) {
    const int cores = usable_core_count();
    EXPECT_GE(cores, 1);
    const unsigned reported = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is not known, and then there is no upper
    // bound to compare with.
    if (reported > 0) {
        EXPECT_LE(cores, static_cast<int>(reported));
    }
}

// band_count answers 1 for empty and negative counts, yet the callback must not run at all for
// them.
TEST(ParallelBands, NothingToDoCallsNothing) {
    int calls = 0;
    run_in_bands(4, 0, 1, [&](int64_t, int64_t) { ++calls; });
    run_in_bands(4, -5, 1, [&](int64_t, int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Every index of [0, count) covered once, whichever threads ran the bands.
void expect_covered_once(const std::vector<std::atomic<int>>& visits) {
    // ASSERT_EQ stops at the first wrong index and returns from this helper only, so the calling
    // test carries on.
    for (size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << "index " << i;
}

TEST(ParallelBands, CallsOfChangingWidthsEachCoverEveryIndexOnce) {
    // Threads kept from a wide call sit out a narrower one and join a wide one again.
    for (int workers : {8, 2, 5, 1, 8, 3, 16, 2}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        std::vector<std::atomic<int>> visits(1000);
        run_in_bands(workers, 1000, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) ++visits[static_cast<size_t>(i)];
        });
        expect_covered_once(visits);
    }
}

TEST(ParallelBands, EachBandRunsOnTheSameThreadFromCallToCall) {
    // The threads stay between calls (a new thread per call starts on its
    // parent's core), and band k keeps its thread.
    auto threads_of_bands = [] {
        std::mutex lock;
        // A default-constructed id stands for no thread, so a band that did not run would leave
        // one behind.
        std::vector<std::thread::id> threads(4);
        run_bands(4, 4, [&](int band, int64_t, int64_t) {
            std::lock_guard<std::mutex> hold(lock);
            threads[static_cast<size_t>(band)] = std::this_thread::get_id();
        });
        return threads;
    };
    const std::vector<std::thread::id> first = threads_of_bands();
    const std::vector<std::thread::id> second = threads_of_bands();
    EXPECT_EQ(first, second);
    // Band 0 belongs to the calling thread, and the next check shows that no thread took two of
    // the four bands.
    EXPECT_EQ(first[0], std::this_thread::get_id());
    EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), 4u);
}

TEST(ParallelBands, BandsThatSplitTheirOwnWorkStillFinish) {
    // A band's work may itself run in bands; it must neither wait for the
    // threads busy with the outer call nor lose an inner band.
    std::vector<std::atomic<int>> visits(4 * 300);
    // Four items for four workers make each outer band a single index with its own block of 300
    // counters: outer 2 with inner 5 marks 2 * 300 + 5 = 605.
    run_in_bands(4, 4, 1, [&](int64_t begin, int64_t end) {
        for (int64_t outer = begin; outer < end; ++outer)
            run_in_bands(4, 300, 1, [&](int64_t inner_begin, int64_t inner_end) {
                for (int64_t i = inner_begin; i < inner_end; ++i)
                    ++visits[static_cast<size_t>(outer * 300 + i)];
            });
    });
    expect_covered_once(visits);
}

TEST(ParallelBands, CallsFromSeveralThreadsAtOnceEachFinish) {
    constexpr int callers = 4;
    constexpr int64_t count = 20000;
    std::vector<std::vector<std::atomic<int>>> visits;
    // Growing the outer vector moves the inner vectors' storage and not the atomics in it, so this
    // compiles where copying them would not.
    for (int c = 0; c < callers; ++c) visits.emplace_back(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    // c is captured by value because the loop changes it while the threads already started are
    // still running.
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            for (int round = 0; round < 25; ++round)
                run_in_bands(3, count, 1, [&](int64_t begin, int64_t end) {
                    for (int64_t i = begin; i < end; ++i)
                        ++visits[static_cast<size_t>(c)][static_cast<size_t>(i)];
                });
        });
    // The counters are read after the joins, when each caller has finished its 25 rounds. A lost
    // or repeated band in any round moves a count away from 25.
    for (std::thread& thread : threads) thread.join();
    for (int c = 0; c < callers; ++c)
        for (int64_t i = 0; i < count; ++i)
            ASSERT_EQ(visits[static_cast<size_t>(c)][static_cast<size_t>(i)].load(), 25)
                << "caller " << c << ", index " << i;
}

}  // namespace
