#include "core/parallel_bands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<int> requested_workers{0};

int core_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace

void set_worker_count(int count) { requested_workers.store(count < 0 ? 0 : count); }

int worker_count() {
    const int requested = requested_workers.load();
    return requested > 0 ? requested : core_count();
}

int band_count(int64_t count, int64_t smallest_band) {
    if (count <= 0) return 1;
    const int64_t band_floor = std::max<int64_t>(smallest_band, 1);
    return static_cast<int>(
        std::clamp<int64_t>(count / band_floor, 1, static_cast<int64_t>(worker_count())));
}

void run_in_numbered_bands(int64_t count, int64_t smallest_band,
                           const std::function<void(int band, int64_t begin, int64_t end)>& work) {
    run_bands(band_count(count, smallest_band), count, work);
}

void run_bands(int bands, int64_t count,
               const std::function<void(int band, int64_t begin, int64_t end)>& work) {
    if (count <= 0) return;
    bands = static_cast<int>(std::clamp<int64_t>(bands, 1, count));
    auto band_begin = [&](int band) { return count * band / bands; };
    if (bands == 1) {
        work(0, 0, count);
        return;
    }
    // Threads are started per call: a call costs milliseconds, starting a
    // thread tens of microseconds, and no thread outlives the work it was
    // started for (nothing to stop at process exit).
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<size_t>(bands - 1));
    } catch (const std::bad_alloc&) {
        // Not even room to note the threads: this thread does every band.
        for (int band = 0; band < bands; ++band) work(band, band_begin(band), band_begin(band + 1));
        return;
    }
    for (int band = 1; band < bands; ++band) {
        try {
            helpers.emplace_back(std::cref(work), band, band_begin(band), band_begin(band + 1));
        } catch (const std::exception&) {
            // No thread to be had: this thread does the band itself.
            work(band, band_begin(band), band_begin(band + 1));
        }
    }
    work(0, 0, band_begin(1));
    for (std::thread& helper : helpers) helper.join();
}

void run_in_bands(int64_t count, int64_t smallest_band,
                  const std::function<void(int64_t begin, int64_t end)>& work) {
    run_in_numbered_bands(count, smallest_band,
                          [&](int, int64_t begin, int64_t end) { work(begin, end); });
}
