#include "core/parallel_bands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/wake_word.h"

namespace quillfen {

namespace {

std::atomic<band_count_observer> band_observer{nullptr};

}  // namespace

void observe_band_counts(band_count_observer observer) { band_observer.store(observer); }

int band_count(int workers, int64_t count, int64_t smallest_band) {
    const int64_t band_floor = std::max<int64_t>(smallest_band, 1);
    const int bands =
        count <= 0
            ? 1
            : static_cast<int>(std::clamp<int64_t>(count / band_floor, 1, std::max(workers, 1)));
    if (const band_count_observer observer = band_observer.load()) observer(workers, count, bands);
    return bands;
}

namespace {

using band_work = std::function<void(int band, int64_t begin, int64_t end)>;

int64_t band_begin(int64_t count, int bands, int band) { return count * band / bands; }

// Threads that stay for the life of the process and wait between calls.
// Threads started per call made two-thread work about a quarter slower on the
// virtual machine this was measured on (new threads are placed afresh each
// time; a waiting thread wakes where it last ran). Worker k always
// runs band k (the calling thread band 0), so a call's bands are spread the
// same way every time. Each worker waits on a word of its own, and the caller
// on one more: a call wakes exactly the workers it needs, each directly, and
// no lock is taken between the call's start and its end. (Under Wine, one
// condition variable that every worker waits on wakes them one after another,
// milliseconds apart: each wait and wake passes through the wineserver.) The
// pool is never destroyed: its threads wait for work
// until the process ends, and nothing needs stopping at exit.
class band_pool {
public:
    // Runs every band of one call, or returns false, doing nothing, when
    // another call is using the pool (a call from inside a band, or from a
    // second thread).
    bool run(int bands, int64_t count, const band_work& work) {
        // A flag, not a mutex: a band on the calling thread may call again,
        // and a thread may not try to lock a mutex it holds.
        if (in_use_.exchange(true, std::memory_order_acquire)) return false;
        const int helped = start_workers(bands - 1);
        work_ = &work;
        bands_ = bands;
        count_ = count;
        unfinished_.store(helped, std::memory_order_relaxed);
        // Each bump publishes the call's fields to the worker it wakes.
        for (int helper = 0; helper < helped; ++helper)
            workers_[static_cast<size_t>(helper)]->start.bump();
        work(0, 0, band_begin(count, bands, 1));
        // Bands without a worker (one could not be started) are done here.
        for (int band = helped + 1; band < bands; ++band)
            work(band, band_begin(count, bands, band), band_begin(count, bands, band + 1));
        for (;;) {
            const uint32_t seen = finished_.load();
            if (unfinished_.load(std::memory_order_acquire) == 0) break;
            finished_.wait_while(seen);
        }
        work_ = nullptr;
        in_use_.store(false, std::memory_order_release);
        return true;
    }

private:
    struct worker {
        wake_word start;  // bumped when the worker's band of a call is ready
        std::thread thread;
    };

    // Makes sure `wanted` workers exist, as far as threads can be had;
    // returns how many do.
    int start_workers(int wanted) {
        while (static_cast<int>(workers_.size()) < wanted) {
            const int band = static_cast<int>(workers_.size()) + 1;
            try {
                workers_.push_back(std::make_unique<worker>());
            } catch (const std::exception&) {
                break;  // no room to note one more: fewer helpers
            }
            worker& added = *workers_.back();
            try {
                added.thread = std::thread([this, band, &added] { serve(band, added.start); });
            } catch (const std::exception&) {
                workers_.pop_back();
                break;  // no more threads to be had: fewer helpers
            }
        }
        return std::min(wanted, static_cast<int>(workers_.size()));
    }

    void serve(int band, wake_word& start) {
        // The value the word was made with: a call may bump it before this
        // thread first runs.
        uint32_t seen = 0;
        for (;;) {
            start.wait_while(seen);
            seen = start.load();
            const int64_t begin = band_begin(count_, bands_, band);
            const int64_t end = band_begin(count_, bands_, band + 1);
            (*work_)(band, begin, end);
            if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) finished_.bump();
        }
    }

    std::atomic<bool> in_use_{false};
    // Worker k - 1 runs band k; each record stays where it is while its thread lives.
    std::vector<std::unique_ptr<worker>> workers_;
    // The call in progress, written before its workers are woken.
    const band_work* work_ = nullptr;
    int bands_ = 0;
    int64_t count_ = 0;
    alignas(64) std::atomic<int> unfinished_{0};  // bands handed to workers and not yet done
    alignas(64) wake_word finished_;              // bumped by the worker that finishes last
};

band_pool* shared_pool() {
    // Deliberately never deleted (see band_pool). Null when even the pool's
    // record could not be had.
    static band_pool* pool = new (std::nothrow) band_pool;
    return pool;
}

// One thread per band beyond the first, started for this call only: for
// calls made while the pool is busy.
void run_on_new_threads(int bands, int64_t count, const band_work& work) {
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<size_t>(bands - 1));
    } catch (const std::bad_alloc&) {
        // Not even room to note the threads: this thread does every band.
        for (int band = 0; band < bands; ++band)
            work(band, band_begin(count, bands, band), band_begin(count, bands, band + 1));
        return;
    }
    for (int band = 1; band < bands; ++band) {
        const int64_t begin = band_begin(count, bands, band);
        const int64_t end = band_begin(count, bands, band + 1);
        try {
            helpers.emplace_back(std::cref(work), band, begin, end);
        } catch (const std::exception&) {
            // No thread to be had: this thread does the band itself.
            work(band, begin, end);
        }
    }
    work(0, 0, band_begin(count, bands, 1));
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void run_bands(int bands, int64_t count, const band_work& work) {
    if (count <= 0) return;
    bands = static_cast<int>(std::clamp<int64_t>(bands, 1, count));
    if (bands == 1) {
        work(0, 0, count);
        return;
    }
    band_pool* pool = shared_pool();
    if (pool == nullptr || !pool->run(bands, count, work)) run_on_new_threads(bands, count, work);
}

void run_in_bands(int workers, int64_t count, int64_t smallest_band,
                  const std::function<void(int64_t begin, int64_t end)>& work) {
    run_bands(band_count(workers, count, smallest_band), count,
              [&](int, int64_t begin, int64_t end) { work(begin, end); });
}

}  // namespace quillfen
