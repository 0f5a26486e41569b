/*
 * Chooses how many jobs run at once from the cores, the number of jobs and the memory available.
 * The largest job of the list sets the estimate for all, since any of them may run side by side.
 */
#include "cli/job_count.h"

#include <algorithm>

#include "io/decode/image_probe.h"

namespace quillfen {

uint64_t estimated_job_memory(int64_t background_pixels, int64_t foreground_pixels,
                              int background_depth, int foreground_depth, int64_t mask_pixels,
                              int mask_depth, int64_t tile_pixels) {
    const auto sample_bytes = [](int depth) -> uint64_t { return depth == 16 ? 2 : 1; };
    const auto count = [](int64_t pixels) {
        // A negative pixel count would become a huge unsigned number, so it is raised to 0.
        return static_cast<uint64_t>(std::max<int64_t>(pixels, 0));
    };
    const uint64_t background = count(background_pixels);
    const uint64_t foreground = count(foreground_pixels);
    const uint64_t mask = count(mask_pixels);
    // A foreground of another depth than the background's is copied at the
    // background's depth first.
    const uint64_t converted =
        foreground_depth != background_depth ? 4 * sample_bytes(background_depth) * foreground : 0;
    const uint64_t masked = mask == 0 ? 0 : sample_bytes(mask_depth) * (4 * mask + background);
    // For 8-bit maps of 1000 x 1000 pixels each, without mask or tile, this gives 32 + 4 = 36
    // million bytes.
    return 32 * sample_bytes(background_depth) * background +
           4 * sample_bytes(foreground_depth) * foreground + converted + masked +
           4 * sample_bytes(background_depth) * count(tile_pixels);
}

int default_job_count(const std::vector<compose_job>& jobs, int cores, uint64_t available_memory) {
    // The number of jobs is capped before the cast so that it fits an int. The outer max gives 1
    // for an empty list or no cores.
    const int most = std::max(
        1, std::min<int>(cores, static_cast<int>(std::min<size_t>(jobs.size(), 1u << 20))));
    // Leaves before any header is read, as memory could not change the answer.
    if (most == 1 || available_memory == 0) return most;
    uint64_t largest = 0;
    auto probed = [](const std::string& path) {
        image_size size;
        probe_image_size_utf8(path, size);  // empty when the header says nothing
        return size;
    };
    for (const compose_job& job : jobs) {
        const image_size background = probed(job.background);
        const image_size foreground = probed(job.foreground);
        const image_size mask = job.mask.empty() ? image_size{} : probed(job.mask);
        const preview_extent tile = detail_tile_extent(background.width, foreground.width,
                                                       foreground.height, job.blend.detail_repeat);
        largest =
            std::max(largest, estimated_job_memory(int64_t{background.width} * background.height,
                                                   int64_t{foreground.width} * foreground.height,
                                                   background.depth, foreground.depth,
                                                   int64_t{mask.width} * mask.height, mask.depth,
                                                   int64_t{tile.width} * tile.height));
    }
    // No header gave a size; this also keeps the division below from dividing by zero.
    if (largest == 0) return most;
    // With 150 million bytes and jobs of 36 million, 4 run at once if the cores allow; with 20
    // million the quotient 0 is raised to 1.
    return static_cast<int>(
        std::clamp<uint64_t>(available_memory / largest, 1, static_cast<uint64_t>(most)));
}

}  // namespace quillfen
