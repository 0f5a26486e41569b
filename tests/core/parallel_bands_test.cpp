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

}  // namespace
