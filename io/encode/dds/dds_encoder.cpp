#include "io/encode/dds/dds_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/normal_mip.h"
#include "core/parallel_bands.h"
#include "io/encode/dds/bc5_encoder.h"

namespace quillfen {

namespace {

// The header's flags (DDSD_*), capabilities (DDSCAPS_*) and pixel-format flag.
constexpr uint32_t flag_caps = 0x1;
constexpr uint32_t flag_height = 0x2;
constexpr uint32_t flag_width = 0x4;
constexpr uint32_t flag_pixel_format = 0x1000;
constexpr uint32_t flag_mip_count = 0x20000;
constexpr uint32_t flag_linear_size = 0x80000;
constexpr uint32_t caps_complex = 0x8;
constexpr uint32_t caps_texture = 0x1000;
constexpr uint32_t caps_mipmap = 0x400000;
constexpr uint32_t pixel_format_four_cc = 0x4;
constexpr uint32_t dimension_texture_2d = 3;

void put_u32(uint8_t* at, uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}

operation_result out_of_memory() {
    return failed(result_code::out_of_memory, "there is not enough memory to encode the image");
}

// Level 0 is compressed a chunk of block rows at a time (about this many
// bytes: a chunk is worth claiming) and handed to the sink a piece of chunks
// at a time, through a ring of pieces small enough to stay in cache between
// being compressed and being written.
constexpr size_t chunk_bytes = 64 * 1024;
constexpr int32_t piece_chunks = 8;

// Rows of a smaller level made and compressed as one task: a multiple of 4 so
// that a task's block rows are its own, and the same for every level, so that
// task k of a level reads exactly tasks 2k and 2k + 1 of the level above.
constexpr int32_t mip_task_rows = 32;

// One task of the smaller levels: rows [first_row, end_row) of `level`.
struct mip_task {
    int32_t level;
    int32_t first_row;
    int32_t end_row;
    int32_t above_first;  // the tasks of the level above that it reads, or -1
    int32_t above_last;
};

// The whole save as one piece of work shared by `workers` threads: each takes
// the next chunk of level 0 while the ring has room for it, else the next
// task of the smaller levels; the calling thread also hands every finished
// piece of level 0 to the sink in order, and at the end the smaller levels.
// Which thread does what does not change a byte.
class dds_job {
public:
    dds_job(image_view image, const byte_sink& sink, int workers)
        : image_(image), sink_(sink), workers_(std::max(workers, 1)) {}

    // Everything that costs memory; false when memory runs out.
    bool prepare() {
        const std::vector<dds_level> layout = dds_bc5_levels(image_.width, image_.height);
        block_rows_ = (image_.height + 3) / 4;
        row_bytes_ = bc5_level_bytes(image_.width, 1);
        chunk_rows_ = static_cast<int32_t>(
            std::clamp<size_t>(chunk_bytes / row_bytes_, 1, static_cast<size_t>(block_rows_)));
        chunks_ = (block_rows_ + chunk_rows_ - 1) / chunk_rows_;
        pieces_ = (chunks_ + piece_chunks - 1) / piece_chunks;
        // Room for every worker's chunk in flight and the piece being written.
        slots_ = std::min(pieces_, 2 + (workers_ + piece_chunks - 1) / piece_chunks);
        slot_bytes_ = static_cast<size_t>(piece_chunks) * chunk_rows_ * row_bytes_;
        ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(slots_) * slot_bytes_]);
        chunks_done_.reset(new (std::nothrow) std::atomic<int32_t>[static_cast<size_t>(pieces_)]);
        if (!ring_ || !chunks_done_) return false;
        for (int32_t p = 0; p < pieces_; ++p) chunks_done_[p].store(0, std::memory_order_relaxed);

        if (layout.size() > 1) {
            first_rest_offset_ = layout[1].offset;
            rest_size_ =
                static_cast<size_t>(layout.back().offset + layout.back().size - first_rest_offset_);
            rest_.reset(new (std::nothrow) uint8_t[rest_size_]);
            if (!rest_) return false;
        }
        try {
            for (size_t i = 1; i < layout.size(); ++i) {
                levels_.push_back(
                    allocate_image(layout[i].width, layout[i].height, 3, image_.depth));
                if (!has_image(levels_.back())) return false;
                rest_offsets_.push_back(static_cast<size_t>(layout[i].offset - first_rest_offset_));
                level_first_task_.push_back(static_cast<int32_t>(tasks_.size()));
                const int32_t level = static_cast<int32_t>(i);
                for (int32_t first = 0; first < layout[i].height; first += mip_task_rows) {
                    mip_task task{level, first, std::min(first + mip_task_rows, layout[i].height),
                                  -1, -1};
                    if (level > 1) {
                        // Rows 2 * first to 2 * end - 1 of the level above (its
                        // row 0 where it has one row).
                        const int32_t above_height = layout[i - 1].height;
                        const int32_t first_above = std::min(2 * first, above_height - 1);
                        const int32_t last_above = std::min(2 * task.end_row - 1, above_height - 1);
                        task.above_first = level_first_task_[i - 2] + first_above / mip_task_rows;
                        task.above_last = level_first_task_[i - 2] + last_above / mip_task_rows;
                    }
                    tasks_.push_back(task);
                }
            }
        } catch (const std::exception&) {
            return false;
        }
        tasks_done_.reset(new (std::nothrow) std::atomic<bool>[tasks_.size()]);
        if (!tasks_done_ && !tasks_.empty()) return false;
        for (size_t t = 0; t < tasks_.size(); ++t)
            tasks_done_[t].store(false, std::memory_order_relaxed);
        return true;
    }

    // Runs the job; false when the sink threw.
    bool run() {
        path_ = bc5_path_in_use();
        run_bands(workers_, std::max<int64_t>(workers_, 1),
                  [&](int band, int64_t, int64_t) { band == 0 ? write_and_work() : work(); });
        return !failed_.load();
    }

private:
    // The calling thread: the header, then the pieces of level 0 as they are
    // finished, helping with the work meanwhile, then the smaller levels.
    void write_and_work() {
        try {
            const auto header = dds_bc5_header(image_.width, image_.height);
            sink_(header.data(), header.size());
            while (!failed_.load(std::memory_order_relaxed)) {
                write_finished_pieces();
                if (pieces_written_.load(std::memory_order_relaxed) == pieces_ &&
                    tasks_finished_.load(std::memory_order_acquire) ==
                        static_cast<int32_t>(tasks_.size()))
                    break;
                if (!take_one()) std::this_thread::yield();
            }
            if (!failed_.load() && rest_size_ > 0) sink_(rest_.get(), rest_size_);
        } catch (const std::exception&) {
            failed_.store(true);
        }
    }

    // Every other thread: work while there is any to take.
    void work() {
        while (!failed_.load(std::memory_order_relaxed)) {
            if (take_one()) continue;
            if (next_chunk_.load(std::memory_order_relaxed) >= chunks_ &&
                next_task_.load(std::memory_order_relaxed) >= static_cast<int32_t>(tasks_.size()))
                return;
            std::this_thread::yield();  // the ring is full: the writer frees a piece soon
        }
    }

    void write_finished_pieces() {
        for (;;) {
            const int32_t piece = pieces_written_.load(std::memory_order_relaxed);
            if (piece == pieces_) return;
            const int32_t first_chunk = piece * piece_chunks;
            const int32_t chunks = std::min(piece_chunks, chunks_ - first_chunk);
            if (chunks_done_[piece].load(std::memory_order_acquire) < chunks) return;
            const int32_t first_row = first_chunk * chunk_rows_;
            const int32_t rows = std::min(chunks * chunk_rows_, block_rows_ - first_row);
            sink_(slot(piece), static_cast<size_t>(rows) * row_bytes_);
            pieces_written_.store(piece + 1, std::memory_order_release);
        }
    }

    uint8_t* slot(int32_t piece) const {
        return ring_.get() + static_cast<size_t>(piece % slots_) * slot_bytes_;
    }

    // Takes and does one chunk of level 0, or else one task of the smaller
    // levels; false when neither can be taken now.
    bool take_one() {
        int32_t chunk = next_chunk_.load(std::memory_order_relaxed);
        while (chunk < chunks_ &&
               chunk / piece_chunks < pieces_written_.load(std::memory_order_acquire) + slots_) {
            if (next_chunk_.compare_exchange_weak(chunk, chunk + 1, std::memory_order_relaxed)) {
                compress_chunk(chunk);
                return true;
            }
        }
        if (next_task_.load(std::memory_order_relaxed) >= static_cast<int32_t>(tasks_.size()))
            return false;
        const int32_t task = next_task_.fetch_add(1, std::memory_order_relaxed);
        if (task >= static_cast<int32_t>(tasks_.size())) return false;
        do_task(tasks_[static_cast<size_t>(task)]);
        tasks_done_[task].store(true, std::memory_order_release);
        tasks_finished_.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }

    void compress_chunk(int32_t chunk) {
        const int32_t piece = chunk / piece_chunks;
        const int32_t first_row = chunk * chunk_rows_;
        const int32_t end_row = std::min(first_row + chunk_rows_, block_rows_);
        compress_bc5_rows(
            image_, first_row, end_row,
            slot(piece) + static_cast<size_t>(chunk % piece_chunks) * chunk_rows_ * row_bytes_,
            path_);
        chunks_done_[piece].fetch_add(1, std::memory_order_acq_rel);
    }

    void do_task(const mip_task& task) {
        // The tasks read were taken before this one, each by a thread that
        // finishes it without waiting on anything later.
        for (int32_t above = task.above_first; above >= 0 && above <= task.above_last; ++above)
            while (!tasks_done_[above].load(std::memory_order_acquire)) {
                if (failed_.load(std::memory_order_relaxed)) return;
                std::this_thread::yield();
            }
        const image_view above =
            task.level == 1 ? image_ : image_view(levels_[static_cast<size_t>(task.level - 2)]);
        const image_data& level = levels_[static_cast<size_t>(task.level - 1)];
        next_mip_rows(above, level.pixels, task.first_row, task.end_row);
        const int32_t first_block_row = task.first_row / 4;
        const int32_t end_block_row = (task.end_row + 3) / 4;
        compress_bc5_rows(
            level, first_block_row, end_block_row,
            rest_.get() + rest_offsets_[static_cast<size_t>(task.level - 1)] +
                static_cast<size_t>(first_block_row) * bc5_level_bytes(level.width, 1),
            path_);
    }

    image_view image_;
    const byte_sink& sink_;
    int workers_;
    bc5_path path_ = bc5_path::scalar;

    int32_t block_rows_ = 0;
    size_t row_bytes_ = 0;
    int32_t chunk_rows_ = 1;
    int32_t chunks_ = 0;
    int32_t pieces_ = 0;
    int32_t slots_ = 1;
    size_t slot_bytes_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    std::unique_ptr<std::atomic<int32_t>[]> chunks_done_;  // per piece

    uint64_t first_rest_offset_ = 0;
    size_t rest_size_ = 0;
    std::unique_ptr<uint8_t[]> rest_;  // every level after the first, in file order
    std::vector<image_data> levels_;   // levels 1 and on
    std::vector<size_t> rest_offsets_;
    std::vector<int32_t> level_first_task_;
    std::vector<mip_task> tasks_;
    std::unique_ptr<std::atomic<bool>[]> tasks_done_;

    alignas(64) std::atomic<int32_t> next_chunk_{0};
    alignas(64) std::atomic<int32_t> next_task_{0};
    alignas(64) std::atomic<int32_t> tasks_finished_{0};
    alignas(64) std::atomic<int32_t> pieces_written_{0};
    std::atomic<bool> failed_{false};
};

}  // namespace

std::vector<dds_level> dds_bc5_levels(int32_t width, int32_t height) {
    std::vector<dds_level> levels;
    const int32_t count = mip_level_count(width, height);
    uint64_t offset = dds_header_bytes;
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t size = bc5_level_bytes(width, height);
        levels.push_back(dds_level{width, height, offset, size});
        offset += size;
        width = mip_side(width);
        height = mip_side(height);
    }
    return levels;
}

std::array<uint8_t, dds_header_bytes> dds_bc5_header(int32_t width, int32_t height) {
    std::array<uint8_t, dds_header_bytes> bytes{};
    uint8_t* h = bytes.data();
    std::memcpy(h, "DDS ", 4);
    const uint32_t levels = static_cast<uint32_t>(mip_level_count(width, height));
    uint8_t* header = h + 4;
    put_u32(header + 0, 124);
    put_u32(header + 4, flag_caps | flag_height | flag_width | flag_pixel_format | flag_mip_count |
                            flag_linear_size);
    put_u32(header + 8, static_cast<uint32_t>(height));
    put_u32(header + 12, static_cast<uint32_t>(width));
    put_u32(header + 16, static_cast<uint32_t>(bc5_level_bytes(width, height)));
    put_u32(header + 20, 0);  // depth
    put_u32(header + 24, levels);
    // 11 reserved words, then the pixel format at 72.
    uint8_t* format = header + 72;
    put_u32(format + 0, 32);
    put_u32(format + 4, pixel_format_four_cc);
    std::memcpy(format + 8, "DX10", 4);
    // Bit count and the four masks stay 0.
    put_u32(header + 104, caps_texture | (levels > 1 ? caps_complex | caps_mipmap : 0));
    // caps2 to caps4 and the last reserved word stay 0.
    uint8_t* extension = header + 124;
    put_u32(extension + 0, dxgi_format_bc5_unorm);
    put_u32(extension + 4, dimension_texture_2d);
    put_u32(extension + 8, 0);   // misc flag
    put_u32(extension + 12, 1);  // array size
    put_u32(extension + 16, 0);  // misc flags 2
    return bytes;
}

operation_result write_dds(image_view image, const byte_sink& sink, int workers) {
    if (!has_image(image) || (image.channels != 3 && image.channels != 4) ||
        (image.depth != 8 && image.depth != 16))
        return failed(result_code::invalid_request, "there is no image to save");
    // The linear size is a 32-bit field: level 0 must fit in it.
    if (bc5_level_bytes(image.width, image.height) > 0xFFFFFFFFu)
        return failed(result_code::too_large_for_format, "the image is too large for a DDS file");
    try {
        dds_job job(image, sink, workers);
        if (!job.prepare() || !job.run()) return out_of_memory();
    } catch (const std::exception&) {
        return out_of_memory();
    }
    return succeeded();
}

std::string encode_dds(image_view image, int workers) {
    std::string bytes;
    const byte_sink to_memory = [&](const uint8_t* data, size_t size) {
        bytes.append(reinterpret_cast<const char*>(data), size);
    };
    // Room for the whole file at once, so that the string does not grow by copies.
    if (has_image(image)) {
        try {
            const std::vector<dds_level> levels = dds_bc5_levels(image.width, image.height);
            bytes.reserve(levels.back().offset + levels.back().size);
        } catch (const std::exception&) {
            // Grown as needed instead.
        }
    }
    if (!write_dds(image, to_memory, workers)) bytes.clear();
    return bytes;
}

}  // namespace quillfen
