#include "core/parallel_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct worker_count_guard {
    ~worker_count_guard() { set_worker_count(0); }
};

TEST(ParallelBands, EveryIndexIsCoveredExactlyOnceInOrderedBands) {
    worker_count_guard restore;
    struct band_case {
        int workers;
        int64_t count;
        int64_t smallest;
    };
    const band_case cases[] = {{1, 1000, 1}, {2, 1000, 1}, {7, 1000, 1},  {7, 10, 4},
                               {16, 3, 1},   {3, 1, 1},    {4, 4096, 64}, {5, 999, 0}};
    for (const band_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.count << " items");
        set_worker_count(c.workers);
        std::vector<std::atomic<int>> visits(static_cast<size_t>(c.count));
        std::mutex lock;
        std::vector<std::pair<int64_t, int64_t>> bands;
        run_in_bands(c.count, c.smallest, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) ++visits[static_cast<size_t>(i)];
            std::lock_guard<std::mutex> hold(lock);
            bands.emplace_back(begin, end);
        });
        for (int64_t i = 0; i < c.count; ++i) ASSERT_EQ(visits[static_cast<size_t>(i)], 1) << i;
        EXPECT_LE(static_cast<int>(bands.size()), c.workers);
        for (const auto& band : bands) {
            EXPECT_LT(band.first, band.second);
            if (static_cast<int64_t>(bands.size()) > 1) {
                EXPECT_GE(band.second - band.first, c.smallest);
            }
        }
    }
}

TEST(ParallelBands, NumberedBandsAreNumberedOnceEachInOrder) {
    worker_count_guard restore;
    for (int workers : {1, 3, 8}) {
        set_worker_count(workers);
        const int bands = band_count(100, 10);
        EXPECT_EQ(bands, std::min(workers, 10));
        std::mutex lock;
        std::vector<std::pair<int64_t, int64_t>> seen(static_cast<size_t>(bands), {-1, -1});
        run_in_numbered_bands(100, 10, [&](int band, int64_t begin, int64_t end) {
            std::lock_guard<std::mutex> hold(lock);
            ASSERT_GE(band, 0);
            ASSERT_LT(band, bands);
            EXPECT_EQ(seen[static_cast<size_t>(band)].first, -1) << "band " << band << " twice";
            seen[static_cast<size_t>(band)] = {begin, end};
        });
        int64_t expected_begin = 0;
        for (const auto& range : seen) {
            EXPECT_EQ(range.first, expected_begin);
            expected_begin = range.second;
        }
        EXPECT_EQ(expected_begin, 100);
    }
}

TEST(ParallelBands, SeveralWorkersRunOnSeveralThreads) {
    worker_count_guard restore;
    set_worker_count(4);
    std::mutex lock;
    std::set<std::thread::id> threads;
    run_in_bands(4, 1, [&](int64_t, int64_t) {
        std::lock_guard<std::mutex> hold(lock);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST(ParallelBands, WorkerCountDefaultsToTheCores) {
    worker_count_guard restore;
    set_worker_count(3);
    EXPECT_EQ(worker_count(), 3);
    set_worker_count(0);
    EXPECT_GE(worker_count(), 1);
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores > 0) {
        EXPECT_EQ(worker_count(), static_cast<int>(cores));
    }
}

TEST(ParallelBands, NothingToDoCallsNothing) {
    int calls = 0;
    run_in_bands(0, 1, [&](int64_t, int64_t) { ++calls; });
    run_in_bands(-5, 1, [&](int64_t, int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Every index of [0, count) covered once, whichever threads ran the bands.
void expect_covered_once(const std::vector<std::atomic<int>>& visits) {
    for (size_t i = 0; i < visits.size(); ++i) ASSERT_EQ(visits[i].load(), 1) << "index " << i;
}

TEST(ParallelBands, CallsOfChangingWidthsEachCoverEveryIndexOnce) {
    // Threads kept from a wide call sit out a narrower one and join a wide one again.
    worker_count_guard restore;
    for (int workers : {8, 2, 5, 1, 8, 3, 16, 2}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        set_worker_count(workers);
        std::vector<std::atomic<int>> visits(1000);
        run_in_bands(1000, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) ++visits[static_cast<size_t>(i)];
        });
        expect_covered_once(visits);
    }
}

TEST(ParallelBands, EachBandRunsOnTheSameThreadFromCallToCall) {
    // The threads stay between calls (a new thread per call starts on its
    // parent's core), and band k keeps its thread.
    worker_count_guard restore;
    set_worker_count(4);
    auto threads_of_bands = [] {
        std::mutex lock;
        std::vector<std::thread::id> threads(4);
        run_in_numbered_bands(4, 1, [&](int band, int64_t, int64_t) {
            std::lock_guard<std::mutex> hold(lock);
            threads[static_cast<size_t>(band)] = std::this_thread::get_id();
        });
        return threads;
    };
    const std::vector<std::thread::id> first = threads_of_bands();
    const std::vector<std::thread::id> second = threads_of_bands();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], std::this_thread::get_id());
    EXPECT_EQ(std::set<std::thread::id>(first.begin(), first.end()).size(), 4u);
}

TEST(ParallelBands, BandsThatSplitTheirOwnWorkStillFinish) {
    // A band's work may itself run in bands; it must neither wait for the
    // threads busy with the outer call nor lose an inner band.
    worker_count_guard restore;
    set_worker_count(4);
    std::vector<std::atomic<int>> visits(4 * 300);
    run_in_bands(4, 1, [&](int64_t begin, int64_t end) {
        for (int64_t outer = begin; outer < end; ++outer)
            run_in_bands(300, 1, [&](int64_t inner_begin, int64_t inner_end) {
                for (int64_t i = inner_begin; i < inner_end; ++i)
                    ++visits[static_cast<size_t>(outer * 300 + i)];
            });
    });
    expect_covered_once(visits);
}

TEST(ParallelBands, CallsFromSeveralThreadsAtOnceEachFinish) {
    worker_count_guard restore;
    set_worker_count(3);
    constexpr int callers = 4;
    constexpr int64_t count = 20000;
    std::vector<std::vector<std::atomic<int>>> visits;
    for (int c = 0; c < callers; ++c) visits.emplace_back(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            for (int round = 0; round < 25; ++round)
                run_in_bands(count, 1, [&](int64_t begin, int64_t end) {
                    for (int64_t i = begin; i < end; ++i)
                        ++visits[static_cast<size_t>(c)][static_cast<size_t>(i)];
                });
        });
    for (std::thread& thread : threads) thread.join();
    for (int c = 0; c < callers; ++c)
        for (int64_t i = 0; i < count; ++i)
            ASSERT_EQ(visits[static_cast<size_t>(c)][static_cast<size_t>(i)].load(), 25)
                << "caller " << c << ", index " << i;
}

}  // namespace
