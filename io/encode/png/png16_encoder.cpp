#include "io/encode/png/png16_encoder.h"

#include <emmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/parallel_bands.h"
#include "core/vector_extensions.h"
#include "io/checksums.h"
#include "io/encode/png/png_filters.h"

namespace quillfen {

namespace {

// Deflate's window: each piece is primed with this many filtered bytes before it.
constexpr size_t window_bytes = 32768;

// zlib's default level: within a few thousandths of libpng's files at its
// defaults, which use it too. Lower levels make smooth maps larger by 2 % (5)
// to 25 % (1).
constexpr int compression_level = 6;
// zlib's memory level sets how many symbols a block holds: Huffman codes
// alone make blocks of twice the default length, with fewer code tables to
// build and send (a twentieth of a percent smaller on a noisy composite and a
// tenth faster); the search for matches keeps the default.
constexpr int codes_memory_level = 9;
constexpr int matches_memory_level = 8;

// Huffman codes alone leave noisy pieces as small as the search for matches
// does (smaller, mostly: matches among noise cost more than the bytes they
// replace) in a fraction of the time. Each piece's first bytes choose: codes
// alone unless they leave those bytes above this fraction of their size (a
// composite with a noisy detail ends near 0.93 with three channels and 0.78
// with an opaque fourth, a smooth map near 0.4) and matches make them smaller
// by probe_gain. The search for matches over noise costs many times what
// Huffman codes do.
constexpr double match_threshold = 0.85;
constexpr size_t probe_bytes = size_t{32} << 10;
constexpr double probe_gain = 0.01;

// Pieces of about this many filtered bytes: many per thread for a large
// image, and large enough that priming each with 32 KiB costs little.
constexpr size_t piece_target_bytes = size_t{1} << 20;

// zlib's avail_in and avail_out are 32 bits: larger buffers go in parts.
constexpr size_t largest_zlib_part = size_t{1} << 30;
// A PNG chunk holds at most 2^31 - 1 bytes.
constexpr size_t largest_png_chunk = size_t{1} << 30;

// Samples to big-endian bytes.
void to_big_endian(const uint16_t* samples, size_t count, uint8_t* out) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
    for (; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(samples[i]);
    }
}

void put_u32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// The sizes every piece shares.
struct layout {
    image16_view image;
    size_t row_samples = 0;
    size_t row_bytes = 0;     // big-endian bytes of a row
    size_t filtered_row = 0;  // the filter's number and the row
    int64_t piece_rows = 0;
    int64_t pieces = 0;
    int64_t primer_rows = 0;  // rows before a piece whose filtered bytes cover the window
    bool use_avx2 = false;
};

// A raw deflate stream of zlib's, made on first use and reset for each piece.
struct deflate_stream {
    z_stream stream{};
    bool ready = false;

    deflate_stream() = default;
    deflate_stream(const deflate_stream&) = delete;
    deflate_stream& operator=(const deflate_stream&) = delete;
    ~deflate_stream() {
        if (ready) deflateEnd(&stream);
    }

    // Ready for a new piece with zlib's `level`, `memory_level` and
    // `strategy` (the same each time), primed with `primer`.
    z_stream& start(int level, int memory_level, int strategy, const uint8_t* primer,
                    size_t primer_size) {
        if (!ready) {
            if (deflateInit2(&stream, level, Z_DEFLATED, -15, memory_level, strategy) != Z_OK)
                throw std::bad_alloc();
            ready = true;
        } else if (deflateReset(&stream) != Z_OK) {
            throw std::runtime_error("deflate failed");
        }
        if (primer_size > 0 &&
            deflateSetDictionary(&stream, primer, static_cast<uInt>(primer_size)) != Z_OK)
            throw std::runtime_error("deflate failed");
        return stream;
    }
};

// One thread's working memory, kept from piece to piece.
struct piece_scratch {
    std::vector<uint8_t> rows[2];  // big-endian rows: this one and the one above
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> probe;   // a piece's first bytes compressed either way
    deflate_stream codes_only;    // Huffman codes alone
    deflate_stream with_matches;  // the default search for matches
};

// A compressed piece waiting for its turn.
struct made_piece {
    std::vector<uint8_t> bytes;  // the first `size` of them
    size_t size = 0;
    uint32_t adler = 1;  // of its filtered bytes
    uint32_t crc = 0;    // of `bytes`
    uint64_t filtered_size = 0;
};

// Filters rows first .. end - 1 into scratch.filtered, one after the other.
void filter_rows(const layout& shape, int64_t first, int64_t end, piece_scratch& scratch) {
    scratch.filtered.resize(static_cast<size_t>(end - first) * shape.filtered_row);
    uint8_t* row = scratch.rows[0].data();
    uint8_t* above = scratch.rows[1].data();
    if (first > 0) {
        to_big_endian(shape.image.samples + static_cast<size_t>(first - 1) * shape.row_samples,
                      shape.row_samples, above);
    } else {
        std::memset(above, 0, shape.row_bytes);
    }
    for (int64_t y = first; y < end; ++y) {
        to_big_endian(shape.image.samples + static_cast<size_t>(y) * shape.row_samples,
                      shape.row_samples, row);
        filter_png_row(
            row, above, shape.row_bytes, 2 * shape.image.channels, shape.use_avx2,
            scratch.filtered.data() + static_cast<size_t>(y - first) * shape.filtered_row);
        std::swap(row, above);
    }
}

// Deflates `size` bytes at `data` into `out`, ending with `flush`
// (Z_SYNC_FLUSH or Z_FINISH), and returns how many bytes it wrote there. `out`
// grows when it must and keeps its size for the next piece.
size_t deflate_all(z_stream& stream, const uint8_t* data, size_t size, int flush,
                   std::vector<uint8_t>& out) {
    if (out.size() < size + size / 16 + 1024) out.resize(size + size / 16 + 1024);
    size_t used = 0;
    size_t left = size;
    for (;;) {
        const size_t part = std::min(left, largest_zlib_part);
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(part);
        data += part;
        left -= part;
        const int part_flush = left == 0 ? flush : Z_NO_FLUSH;
        for (;;) {
            if (out.size() - used < 64) out.resize(out.size() * 2);
            const size_t room = std::min(out.size() - used, largest_zlib_part);
            stream.next_out = out.data() + used;
            stream.avail_out = static_cast<uInt>(room);
            const int status = deflate(&stream, part_flush);
            used += room - stream.avail_out;
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw std::runtime_error("deflate failed");
            if (part_flush == Z_FINISH ? status == Z_STREAM_END
                                       : stream.avail_in == 0 && stream.avail_out != 0)
                break;
        }
        if (left == 0) break;
    }
    return used;
}

// True when `size` bytes at `data` leave Huffman codes alone below
// match_threshold of their size and compressed with matches (primed with
// `primer`) come out at least probe_gain smaller than with the codes alone.
bool matches_pay(piece_scratch& scratch, const uint8_t* data, size_t size, const uint8_t* primer,
                 size_t primer_size) {
    const size_t codes = deflate_all(
        scratch.codes_only.start(compression_level, codes_memory_level, Z_HUFFMAN_ONLY, nullptr, 0),
        data, size, Z_FINISH, scratch.probe);
    if (static_cast<double>(codes) >= match_threshold * static_cast<double>(size)) return false;
    const size_t matched =
        deflate_all(scratch.with_matches.start(compression_level, matches_memory_level,
                                               Z_DEFAULT_STRATEGY, primer, primer_size),
                    data, size, Z_FINISH, scratch.probe);
    return static_cast<double>(matched) < (1 - probe_gain) * static_cast<double>(codes);
}

void make_piece(const layout& shape, int64_t piece, piece_scratch& scratch, made_piece& out) {
    const int64_t first = piece * shape.piece_rows;
    const int64_t end = std::min<int64_t>(first + shape.piece_rows, shape.image.height);
    const int64_t primer_first = std::max<int64_t>(0, first - shape.primer_rows);
    filter_rows(shape, primer_first, end, scratch);
    const size_t primer_bytes = static_cast<size_t>(first - primer_first) * shape.filtered_row;
    const uint8_t* data = scratch.filtered.data() + primer_bytes;
    const size_t size = static_cast<size_t>(end - first) * shape.filtered_row;

    const uint8_t* primer = data - std::min(primer_bytes, window_bytes);
    const size_t primer_size = static_cast<size_t>(data - primer);
    const int flush = piece + 1 == shape.pieces ? Z_FINISH : Z_SYNC_FLUSH;
    if (matches_pay(scratch, data, std::min(size, probe_bytes), primer, primer_size)) {
        out.size = deflate_all(scratch.with_matches.start(compression_level, matches_memory_level,
                                                          Z_DEFAULT_STRATEGY, primer, primer_size),
                               data, size, flush, out.bytes);
    } else {
        // Codes alone never look back: they need no primer.
        out.size = deflate_all(scratch.codes_only.start(compression_level, codes_memory_level,
                                                        Z_HUFFMAN_ONLY, nullptr, 0),
                               data, size, flush, out.bytes);
    }
    out.adler = update_adler32(1, data, size);
    out.crc = update_crc32(0, out.bytes.data(), out.size);
    out.filtered_size = size;
}

// The zlib stream's two header bytes for the level in use.
void zlib_header(uint8_t* out) {
    const int level = compression_level;
    const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = static_cast<unsigned>(flevel) << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = static_cast<uint8_t>(cmf);
    out[1] = static_cast<uint8_t>(flg);
}

// Hands the pieces to the sink as IDAT chunks, in order, and keeps the
// Adler-32 of everything handed on.
struct chunk_writer {
    const byte_sink& sink;
    uint32_t adler = 1;

    // One IDAT chunk of `head`, then `body` (whose CRC-32 is body_crc), then `tail`.
    void chunk(const uint8_t* head, size_t head_size, const uint8_t* body, size_t body_size,
               uint32_t body_crc, const uint8_t* tail, size_t tail_size) {
        uint8_t start[8 + 2];
        put_u32(start, static_cast<uint32_t>(head_size + body_size + tail_size));
        std::memcpy(start + 4, "IDAT", 4);
        std::memcpy(start + 8, head, head_size);
        sink(start, 8 + head_size);
        uint32_t crc = update_crc32(0, start + 4, 4 + head_size);
        if (body_size > 0) {
            sink(body, body_size);
            crc = combine_crc32(crc, body_crc, body_size);
        }
        uint8_t end[4 + 4];
        std::memcpy(end, tail, tail_size);
        crc = update_crc32(crc, tail, tail_size);
        put_u32(end + tail_size, crc);
        sink(end, tail_size + 4);
    }

    void deliver(const layout& shape, int64_t piece, const made_piece& made) {
        adler = piece == 0 ? made.adler : combine_adler32(adler, made.adler, made.filtered_size);
        uint8_t head[2];
        size_t head_size = 0;
        if (piece == 0) {
            zlib_header(head);
            head_size = 2;
        }
        uint8_t tail[4];
        size_t tail_size = 0;
        const bool last = piece + 1 == shape.pieces;
        const uint8_t* body = made.bytes.data();
        size_t left = made.size;
        // Almost always one chunk; a piece past the chunk limit takes several.
        if (left <= largest_png_chunk) {
            if (last) {
                put_u32(tail, adler);
                tail_size = 4;
            }
            chunk(head, head_size, body, left, made.crc, tail, tail_size);
            return;
        }
        while (left > 0) {
            const size_t part = std::min(left, largest_png_chunk);
            left -= part;
            if (last && left == 0) {
                put_u32(tail, adler);
                tail_size = 4;
            }
            chunk(head, head_size, body, part, update_crc32(0, body, part), tail, tail_size);
            head_size = 0;
            body += part;
        }
    }
};

void write_header(const image16_view& image, const byte_sink& sink) {
    static constexpr uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    static constexpr uint8_t colour_types[5] = {0, 0, 4, 2, 6};
    uint8_t head[8 + 25];
    std::memcpy(head, signature, 8);
    put_u32(head + 8, 13);
    std::memcpy(head + 12, "IHDR", 4);
    put_u32(head + 16, static_cast<uint32_t>(image.width));
    put_u32(head + 20, static_cast<uint32_t>(image.height));
    head[24] = 16;
    head[25] = colour_types[image.channels];
    head[26] = head[27] = head[28] = 0;
    put_u32(head + 29, update_crc32(0, head + 12, 17));
    sink(head, sizeof(head));
}

void write_end(const byte_sink& sink) {
    uint8_t tail[12];
    put_u32(tail, 0);
    std::memcpy(tail + 4, "IEND", 4);
    put_u32(tail + 8, update_crc32(0, tail + 4, 4));
    sink(tail, sizeof(tail));
}

// Which pieces are made and delivered; the deliveries go one at a time, in
// order, by whichever thread finds the next one ready.
struct piece_schedule {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> made;
    int64_t next_to_make = 0;
    int64_t next_to_deliver = 0;
    bool delivering = false;
    bool stopped = false;
    std::exception_ptr sink_failure;
    bool out_of_memory = false;
};

}  // namespace

void filter_png16_row(const uint16_t* row, const uint16_t* above, size_t samples, int channels,
                      bool use_avx2, uint8_t* scratch, uint8_t* out) {
    uint8_t* row_bytes = scratch;
    uint8_t* above_bytes = scratch + 2 * samples;
    to_big_endian(row, samples, row_bytes);
    if (above) {
        to_big_endian(above, samples, above_bytes);
    } else {
        std::memset(above_bytes, 0, 2 * samples);
    }
    filter_png_row(row_bytes, above_bytes, 2 * samples, 2 * channels, use_avx2, out);
}

operation_result write_png16(image16_view image, const byte_sink& sink, int workers) {
    if (!has_image(image) || image.channels < 1 || image.channels > 4)
        return failed(result_code::invalid_request, "there is no image to save");
    layout shape;
    shape.image = image;
    shape.row_samples = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels);
    shape.row_bytes = 2 * shape.row_samples;
    shape.filtered_row = shape.row_bytes + 1;
    shape.piece_rows =
        std::max<int64_t>(1, static_cast<int64_t>(piece_target_bytes / shape.filtered_row));
    shape.pieces = (image.height + shape.piece_rows - 1) / shape.piece_rows;
    shape.primer_rows =
        static_cast<int64_t>((window_bytes + shape.filtered_row - 1) / shape.filtered_row);
    shape.use_avx2 = avx2_in_use();

    const int thread_count =
        static_cast<int>(std::min<int64_t>(std::max(workers, 1), shape.pieces));
    // Made pieces wait for delivery in a ring: at most this many at once.
    const int64_t ahead = 2 * static_cast<int64_t>(thread_count) + 1;

    piece_schedule schedule;
    std::vector<made_piece> ring;
    std::vector<piece_scratch> scratch;
    try {
        schedule.made.assign(static_cast<size_t>(shape.pieces), false);
        ring = std::vector<made_piece>(static_cast<size_t>(ahead));
        scratch = std::vector<piece_scratch>(static_cast<size_t>(thread_count));
        for (piece_scratch& s : scratch) {
            s.rows[0].resize(shape.row_bytes);
            s.rows[1].resize(shape.row_bytes);
        }
    } catch (const std::exception&) {
        return failed(result_code::out_of_memory, "not enough memory to encode the image");
    }

    write_header(image, sink);
    chunk_writer writer{sink};
    run_bands(thread_count, thread_count, [&](int band, int64_t, int64_t) {
        piece_scratch& mine = scratch[static_cast<size_t>(band)];
        std::unique_lock<std::mutex> hold(schedule.lock);
        for (;;) {
            schedule.changed.wait(hold, [&] {
                return schedule.stopped || schedule.next_to_make >= shape.pieces ||
                       schedule.next_to_make < schedule.next_to_deliver + ahead;
            });
            if (schedule.stopped || schedule.next_to_make >= shape.pieces) return;
            const int64_t piece = schedule.next_to_make++;
            made_piece& slot = ring[static_cast<size_t>(piece % ahead)];
            hold.unlock();
            bool made = true;
            try {
                make_piece(shape, piece, mine, slot);
            } catch (const std::exception&) {
                made = false;
            }
            hold.lock();
            if (!made) {
                schedule.out_of_memory = true;
                schedule.stopped = true;
                schedule.changed.notify_all();
                return;
            }
            schedule.made[static_cast<size_t>(piece)] = true;
            if (schedule.delivering) continue;
            schedule.delivering = true;
            while (!schedule.stopped && schedule.next_to_deliver < shape.pieces &&
                   schedule.made[static_cast<size_t>(schedule.next_to_deliver)]) {
                const int64_t next = schedule.next_to_deliver;
                hold.unlock();
                std::exception_ptr failure;
                try {
                    writer.deliver(shape, next, ring[static_cast<size_t>(next % ahead)]);
                } catch (...) {
                    failure = std::current_exception();
                }
                hold.lock();
                if (failure) {
                    schedule.sink_failure = failure;
                    schedule.stopped = true;
                } else {
                    ++schedule.next_to_deliver;
                }
                schedule.changed.notify_all();
            }
            schedule.delivering = false;
        }
    });
    if (schedule.sink_failure) std::rethrow_exception(schedule.sink_failure);
    if (schedule.out_of_memory)
        return failed(result_code::out_of_memory, "not enough memory to encode the image");
    write_end(sink);
    return succeeded();
}

std::string encode_png16(image16_view image, int workers) {
    std::string file;
    try {
        const operation_result result = write_png16(
            image,
            [&](const uint8_t* bytes, size_t size) {
                file.append(reinterpret_cast<const char*>(bytes), size);
            },
            workers);
        if (!result.ok()) file.clear();
    } catch (const std::exception&) {
        file.clear();
    }
    return file;
}

}  // namespace quillfen
