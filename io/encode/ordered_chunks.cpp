/*
 * Makes numbered chunks of work on several threads while handing them on strictly in order, and
 * builds a row encoder on top of that. Threads claim chunk numbers from a shared counter, wait if
 * they are too far ahead of the delivery point, and make their chunk outside the lock. A thread
 * that finds nobody delivering then passes on every consecutive chunk that is ready. The row
 * encoder groups rows into bands, one per chunk, and encodes each into a pooled buffer that
 * returns to the pool once the sink has had its bytes.
 */
#include "io/encode/ordered_chunks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/parallel_bands.h"

namespace quillfen {

namespace {

bool run_guarded(const std::function<bool(int64_t)>& step, int64_t chunk) {
    try {
        return step(chunk);
    } catch (const std::exception&) {
        return false;  // an exception must not leave a band thread
    }
}

// What the threads share: which chunks are made, which is delivered next, and
// whether a thread is delivering now (the deliveries go one at a time, by
// whichever thread finds the next chunk ready).
struct delivery_state {
    std::mutex lock;
    std::condition_variable delivered;
    // Guarded by `lock` even for different chunks, since the packed bits of neighbouring chunks
    // share a word.
    std::vector<bool> made;
    int64_t next_to_deliver = 0;
    bool delivering = false;
    bool stopped = false;
    std::atomic<int64_t> next_to_make{0};
    // Mirrors `stopped` so that the claiming loop can test it without taking the lock.
    std::atomic<bool> stopping{false};
};

void stop(delivery_state& state) {
    std::lock_guard<std::mutex> hold(state.lock);
    // Set under the lock, so a thread about to wait cannot miss both the flag and the wake-up.
    state.stopped = true;
    state.stopping.store(true);
    state.delivered.notify_all();
}

}  // namespace

bool make_and_deliver_in_order(int workers, int64_t count, int64_t ahead,
                               const std::function<bool(int64_t chunk)>& make,
                               const std::function<bool(int64_t chunk)>& deliver) {
    if (count <= 0) return true;
    // With 0 here even the chunk due next would wait for itself to be delivered, and nothing would
    // move.
    ahead = std::max<int64_t>(ahead, 1);
    delivery_state state;
    try {
        state.made.assign(static_cast<size_t>(count), false);
    } catch (const std::exception&) {
        return false;
    }
    const int threads = static_cast<int>(std::min<int64_t>(std::max(workers, 1), count));
    run_bands(threads, threads, [&](int, int64_t, int64_t) {
        while (!state.stopping.load()) {
            const int64_t chunk = state.next_to_make.fetch_add(1);
            if (chunk >= count) return;
            {
                std::unique_lock<std::mutex> hold(state.lock);
                // With `ahead` 14 and nothing delivered, chunks 0 to 13 may be made and chunk 14
                // waits for chunk 0 to go out. The chunk due next passes at once, so the wait
                // cannot deadlock.
                state.delivered.wait(
                    hold, [&] { return state.stopped || chunk < state.next_to_deliver + ahead; });
                if (state.stopped) return;
            }
            if (!run_guarded(make, chunk)) {
                stop(state);
                return;
            }
            std::unique_lock<std::mutex> hold(state.lock);
            state.made[static_cast<size_t>(chunk)] = true;
            // The delivering thread looks at `made` again under this lock before it clears
            // `delivering`, so a chunk marked here is not left behind.
            if (state.delivering) continue;
            state.delivering = true;
            while (!state.stopped && state.next_to_deliver < count &&
                   state.made[static_cast<size_t>(state.next_to_deliver)]) {
                const int64_t next = state.next_to_deliver;
                // Unlocked so that others can mark and claim chunks during a slow delivery;
                // `delivering` stays true and keeps them from delivering too.
                hold.unlock();
                const bool ok = run_guarded(deliver, next);
                hold.lock();
                if (!ok) {
                    // Set directly, because stop() would lock the mutex this thread already holds.
                    state.stopped = true;
                    state.stopping.store(true);
                } else {
                    ++state.next_to_deliver;
                }
                state.delivered.notify_all();
            }
            state.delivering = false;
        }
    });
    return !state.stopped && state.next_to_deliver == count;
}

std::unique_ptr<uint8_t[]> block_pool::take() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!free_.empty()) {
            std::unique_ptr<uint8_t[]> block = std::move(free_.back());
            free_.pop_back();
            return block;
        }
    }
    // Allocated outside the lock and left uninitialised; null when memory runs out, which the
    // caller must check.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[block_size_]);
}

void block_pool::give_back(std::unique_ptr<uint8_t[]> block) {
    if (!block) return;
    std::lock_guard<std::mutex> hold(lock_);
    try {
        free_.push_back(std::move(block));
    } catch (const std::exception&) {
        // No room to keep it: `block` frees it.
    }
}

operation_result encode_rows_in_order(
    int workers, int rows, size_t largest_row_bytes,
    const std::function<size_t(int row, uint8_t* out)>& encode_row, const byte_sink& sink) {
    if (rows <= 0) return succeeded();
    // Bands of about 256 KiB at most (they stay in the cache until they are
    // passed on), and several per thread, so that the threads stay busy while
    // the bytes go out in order.
    const int64_t threads = std::max(workers, 1);
    const int64_t for_threads = std::max<int64_t>(1, (rows + 4 * threads - 1) / (4 * threads));
    const int64_t for_memory = std::max<int64_t>(
        1, static_cast<int64_t>((size_t{1} << 18) / std::max<size_t>(largest_row_bytes, 1)));
    const int64_t rows_per_band = std::min(for_threads, for_memory);
    // For 1000 rows of at most 12000 bytes on 4 threads, the thread limit gives 63 rows and the
    // memory limit 21, so there are 48 bands of 21 rows, the last with 13.
    const int64_t bands = (rows + rows_per_band - 1) / rows_per_band;

    struct encoded_band {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
    };
    std::vector<encoded_band> encoded;
    // Every block has room for a full band at its largest, so any free one suits any band,
    // provided `encode_row` keeps to `largest_row_bytes`.
    block_pool blocks(static_cast<size_t>(rows_per_band) * largest_row_bytes);
    try {
        // Sized before the threads start, so the elements stay put while different threads fill
        // and empty them.
        encoded.resize(static_cast<size_t>(bands));
    } catch (const std::exception&) {
        return failed(result_code::out_of_memory);
    }
    const bool done = make_and_deliver_in_order(
        workers, bands, 3 * threads + 2,
        [&](int64_t band) {
            const int first = static_cast<int>(band * rows_per_band);
            const int end = static_cast<int>(std::min<int64_t>(rows, first + rows_per_band));
            encoded_band& out = encoded[static_cast<size_t>(band)];
            out.bytes = blocks.take();
            if (!out.bytes) return false;
            for (int row = first; row < end; ++row)
                out.size += encode_row(row, out.bytes.get() + out.size);
            return true;
        },
        [&](int64_t band) {
            encoded_band& out = encoded[static_cast<size_t>(band)];
            if (out.size > 0) sink(out.bytes.get(), out.size);
            // Reused by a later band from here on, so the sink must have finished with the bytes
            // when it returns.
            blocks.give_back(std::move(out.bytes));
            return true;
        });
    // Only memory fails here: a band's own, or the sink's.
    if (done) return succeeded();
    return failed(result_code::out_of_memory);
}

}  // namespace quillfen
