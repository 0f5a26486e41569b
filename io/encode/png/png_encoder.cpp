#include "io/encode/png/png_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "core/malloc_block.h"
#include "core/parallel_bands.h"
#include "core/vector_extensions.h"
#include "io/checksums.h"
#include "io/encode/deflate/deflate_compressor.h"
#include "io/encode/deflate/stored_bound.h"
#include "io/encode/deflate/zlib_stream.h"
#include "io/encode/encoder_input.h"
#include "io/encode/png/png_filters.h"

namespace quillfen {

namespace {

// Rows are filtered in chunks of about this many bytes: small enough that
// the compressor starts soon, large enough to keep the hand-over cheap.
constexpr size_t chunk_bytes = size_t{1} << 18;

constexpr int64_t max_filter_helpers = 1;

// Below this many filtered bytes the stored bound's tables cost more to set
// up than the search they can save.
constexpr uint64_t smallest_bounded_input = uint64_t{1} << 22;
// The stored bound is made from this many fifths of the rows on.
constexpr uint64_t bound_fifths = 3;

// The filtered rows, made chunk by chunk by whichever thread takes a chunk
// first; the compressor reads a chunk once it is marked done.
struct filter_work {
    image_view image;
    size_t row_bytes = 0;     // width * channels
    size_t filtered_row = 0;  // the filter's number and the row
    int64_t chunk_rows = 0;
    int64_t chunk_count = 0;
    bool use_avx2 = false;
    const uint8_t* zero_row = nullptr;
    uint8_t* filtered = nullptr;
    std::atomic<int64_t> next_chunk{0};
    std::unique_ptr<std::atomic<bool>[]> done;
    std::vector<uint32_t> adlers;  // each chunk's Adler-32
    // The stored bound of the rows' last part, made by the helper once the
    // rows are filtered, for the compressor to find the stored form early;
    // the rows before it are compressed while it is made.
    stored_bound bound;
    std::atomic<const uint64_t*> bound_bits{nullptr};
    std::atomic<bool> compressed{false};
};

void filter_chunk(filter_work& work, int64_t chunk) {
    const int64_t first = chunk * work.chunk_rows;
    const int64_t last = std::min<int64_t>(first + work.chunk_rows, work.image.height);
    for (int64_t y = first; y < last; ++y) {
        const uint8_t* row = work.image.pixels + static_cast<size_t>(y) * work.row_bytes;
        const uint8_t* above = y > 0 ? row - work.row_bytes : work.zero_row;
        filter_png_row(row, above, work.row_bytes, work.image.channels, work.use_avx2,
                       work.filtered + static_cast<size_t>(y) * work.filtered_row);
    }
    const uint8_t* begin = work.filtered + static_cast<size_t>(first) * work.filtered_row;
    work.adlers[static_cast<size_t>(chunk)] =
        update_adler32(1, begin, static_cast<size_t>(last - first) * work.filtered_row);
    work.done[static_cast<size_t>(chunk)].store(true, std::memory_order_release);
}

// Filters the next chunk nobody has taken; false when none is left.
bool filter_next_chunk(filter_work& work) {
    const int64_t chunk = work.next_chunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= work.chunk_count) return false;
    filter_chunk(work, chunk);
    return true;
}

// Returns once `chunk` is filtered, filtering others' chunks while it waits.
void wait_for_chunk(filter_work& work, int64_t chunk) {
    while (!work.done[static_cast<size_t>(chunk)].load(std::memory_order_acquire)) {
        if (!filter_next_chunk(work)) std::this_thread::yield();
    }
}

// Makes the stored bound, chunk by chunk, unless the compressor finishes
// first.
void make_bound(filter_work& work) {
    const uint64_t size = bound_input_size(work.bound);
    const uint64_t chunk_size = static_cast<uint64_t>(work.chunk_rows) * work.filtered_row;
    int64_t filtered_through = 0;  // the chunks before this one are filtered
    while (!work.compressed.load(std::memory_order_relaxed)) {
        const uint64_t start = next_chunk_to_bound(work.bound) * stored_bound_chunk;
        if (start >= size) {
            work.bound_bits.store(finish_stored_bound(work.bound), std::memory_order_release);
            return;
        }
        // The bound's chunk reads the window before it and 3 bytes past it.
        const uint64_t needed = std::min(size, start + stored_bound_chunk + 3);
        const int64_t last = std::min<int64_t>(static_cast<int64_t>((needed - 1) / chunk_size),
                                               work.chunk_count - 1);
        for (; filtered_through <= last; ++filtered_through) wait_for_chunk(work, filtered_through);
        bound_next_chunk(work.bound, work.filtered);
    }
}

// Compresses the filtered rows as the chunks become ready.
void compress_filtered(filter_work& work, deflate_compressor& compressor) {
    int64_t ready = 0;
    while (!deflate_finished(compressor)) {
        if (ready < work.chunk_count) {
            wait_for_chunk(work, ready);
            ++ready;
            while (ready < work.chunk_count &&
                   work.done[static_cast<size_t>(ready)].load(std::memory_order_acquire))
                ++ready;
        }
        const uint64_t rows = std::min<uint64_t>(static_cast<uint64_t>(ready * work.chunk_rows),
                                                 static_cast<uint64_t>(work.image.height));
        deflate_available(compressor, rows * work.filtered_row);
    }
    work.compressed.store(true, std::memory_order_relaxed);
    // A stored stream is the filtered rows themselves: all of them.
    for (; ready < work.chunk_count; ++ready) wait_for_chunk(work, ready);
}

void put_u32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// Everything a PNG file is made of once the compressor has finished.
struct png_parts {
    malloc_block<uint8_t> filtered;  // a stored stream points into it
    deflate_compressor compressor;
    uint32_t adler = 0;
    uint8_t head[8 + 25] = {};  // signature and header chunk
};

operation_result make_png_parts(image_view image, int workers, png_parts& parts) {
    if (operation_result check = check_image_to_encode(image); !check) return check;
    const uint64_t row_bytes =
        uint64_t{static_cast<uint32_t>(image.width)} * static_cast<uint32_t>(image.channels);
    const uint64_t filtered_size = (row_bytes + 1) * static_cast<uint32_t>(image.height);
    if (filtered_size > largest_deflate_input)
        return failed_with_detail(
            result_code::too_large_for_format,
            "PNG files keep their image data in one chunk of at most 2047 MiB");

    filter_work work;
    work.image = image;
    work.row_bytes = static_cast<size_t>(row_bytes);
    work.filtered_row = static_cast<size_t>(row_bytes + 1);
    work.chunk_rows = static_cast<int64_t>(std::max<size_t>(1, chunk_bytes / work.filtered_row));
    work.chunk_count = (image.height + work.chunk_rows - 1) / work.chunk_rows;
    work.use_avx2 = avx2_in_use();

    parts.filtered.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(filtered_size))));
    malloc_block<uint8_t> zero_row(static_cast<uint8_t*>(std::calloc(work.row_bytes, 1)));
    work.done.reset(new (std::nothrow) std::atomic<bool>[static_cast<size_t>(work.chunk_count)]);
    if (!parts.filtered || !zero_row || !work.done ||
        !begin_deflate(parts.compressor, parts.filtered.get(), filtered_size))
        return failed(result_code::out_of_memory);
    for (int64_t c = 0; c < work.chunk_count; ++c) work.done[static_cast<size_t>(c)] = false;
    work.adlers.assign(static_cast<size_t>(work.chunk_count), 1);
    work.zero_row = zero_row.get();
    work.filtered = parts.filtered.get();

    // The calling thread compresses; another filters ahead of it and then
    // makes the stored bound, filtering what the bound reads first. The bound
    // costs a little more a byte than compressing: made for the last 2/5 of
    // the rows, it is ready before the compressor gets there, with time to
    // spare on a busy machine (images that end stored are seldom known to be
    // so much before that). With a third core, one more thread filters, so
    // the bound starts sooner. Filtering runs many times faster than the
    // compressor: more threads would only take cores from other work.
    // Without memory for the bound the rows are compressed to the end.
    const int64_t most_helpers = std::max(workers, 1) - 1;
    const bool bounded =
        most_helpers >= 1 && work.chunk_count > 1 && filtered_size >= smallest_bounded_input &&
        begin_stored_bound(work.bound, filtered_size, filtered_size / 5 * bound_fifths);
    const int helpers = static_cast<int>(
        std::min<int64_t>({most_helpers, work.chunk_count - 1,
                           bounded ? max_filter_helpers + 1 : max_filter_helpers}));
    if (helpers <= 0) {
        compress_filtered(work, parts.compressor);
    } else {
        if (bounded) use_stored_bound(parts.compressor, &work.bound_bits);
        run_bands(helpers + 1, helpers + 1, [&](int band, int64_t, int64_t) {
            if (band == 0) {
                compress_filtered(work, parts.compressor);
            } else if (band == 1 && bounded) {
                make_bound(work);
            } else {
                while (filter_next_chunk(work)) {
                }
            }
        });
        use_stored_bound(parts.compressor, nullptr);
    }

    uint32_t adler = work.adlers[0];
    for (int64_t c = 1; c < work.chunk_count; ++c) {
        const int64_t rows = std::min<int64_t>(work.chunk_rows, image.height - c * work.chunk_rows);
        adler = combine_adler32(adler, work.adlers[static_cast<size_t>(c)],
                                static_cast<uint64_t>(rows) * work.filtered_row);
    }
    parts.adler = adler;

    static constexpr uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    static constexpr uint8_t colour_types[5] = {0, 0, 4, 2, 6};
    uint8_t* head = parts.head;
    std::memcpy(head, signature, 8);
    put_u32(head + 8, 13);
    std::memcpy(head + 12, "IHDR", 4);
    put_u32(head + 16, static_cast<uint32_t>(image.width));
    put_u32(head + 20, static_cast<uint32_t>(image.height));
    head[24] = 8;
    head[25] = colour_types[image.channels];
    head[26] = head[27] = head[28] = 0;
    put_u32(head + 29, update_crc32(0, head + 12, 17));
    return succeeded();
}

void emit_png(const png_parts& parts, const byte_sink& sink) {
    sink(parts.head, sizeof(parts.head));
    uint8_t data_head[8];
    put_u32(data_head, static_cast<uint32_t>(zlib_stream_length(parts.compressor)));
    std::memcpy(data_head + 4, "IDAT", 4);
    sink(data_head, 8);
    uint32_t crc = update_crc32(0, data_head + 4, 4);
    write_zlib_stream(parts.compressor, parts.adler, [&](const uint8_t* bytes, size_t size) {
        crc = update_crc32(crc, bytes, size);
        sink(bytes, size);
    });
    uint8_t tail[4 + 12];
    put_u32(tail, crc);
    put_u32(tail + 4, 0);
    std::memcpy(tail + 8, "IEND", 4);
    put_u32(tail + 12, update_crc32(0, tail + 8, 4));
    sink(tail, sizeof(tail));
}

}  // namespace

operation_result write_png(image_view image, const byte_sink& sink, int workers) {
    png_parts parts;
    if (operation_result made = make_png_parts(image, workers, parts); !made) return made;
    try {
        emit_png(parts, sink);
    } catch (const std::exception&) {
        return failed(result_code::out_of_memory);
    }
    return succeeded();
}

}  // namespace quillfen
