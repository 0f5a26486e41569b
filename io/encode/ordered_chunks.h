#pragma once

// Work cut into numbered chunks, made on the band threads and handed on in
// order while later chunks are still being made: how the encoders put bytes on
// their way to the file before the whole image is encoded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/operation_result.h"
#include "io/encode/byte_sink.h"

namespace quillfen {

// Calls make(chunk) for every chunk of [0, count), several at once on up to
// `workers` threads (each chunk once, taken in increasing order), and
// deliver(chunk) for 0, 1, 2, ... in that order, one call at a time, each as
// soon as its chunk is made and the one before delivered. A chunk is made at
// most `ahead` chunks beyond the next one to deliver, so the memory held by
// made but undelivered chunks stays bounded. When make or deliver returns false
// or throws, no later chunk is made or delivered and the call returns false;
// otherwise every chunk has been delivered when it returns true.
bool make_and_deliver_in_order(int workers, int64_t count, int64_t ahead,
                               const std::function<bool(int64_t chunk)>& make,
                               const std::function<bool(int64_t chunk)>& deliver);

// Blocks of one size for the chunks in flight, handed back for the next
// chunks when a chunk is delivered: the memory is faulted in once rather than
// for every chunk. Safe to use from several threads.
class block_pool {
public:
    explicit block_pool(size_t block_size) : block_size_(block_size) {}

    // A block of the pool's size, not initialised; null when memory runs out.
    std::unique_ptr<uint8_t[]> take();

    // Keeps `block` (one of take()'s) for a later take().
    void give_back(std::unique_ptr<uint8_t[]> block);

private:
    size_t block_size_;
    std::mutex lock_;
    std::vector<std::unique_ptr<uint8_t[]>> free_;
};

// Encodes rows 0 to rows - 1 of a file in that order, bands of rows at once on
// the band threads: encode_row(row, out) writes row `row`'s bytes (at most
// `largest_row_bytes`) to `out` and returns how many it wrote. The bytes go to
// `sink` in row order, the first bands while later ones are still encoded.
// Fails with out_of_memory when memory runs out or the sink throws.
operation_result encode_rows_in_order(
    int workers, int rows, size_t largest_row_bytes,
    const std::function<size_t(int row, uint8_t* out)>& encode_row, const byte_sink& sink);

}  // namespace quillfen
