#include "cli/job_count.h"

#include <algorithm>

#include "io/decode/image_probe.h"

namespace quillfen {

uint64_t estimated_job_memory(int64_t background_pixels, int64_t foreground_pixels) {
    return 32 * static_cast<uint64_t>(std::max<int64_t>(background_pixels, 0)) +
           4 * static_cast<uint64_t>(std::max<int64_t>(foreground_pixels, 0));
}

int default_job_count(const std::vector<compose_job>& jobs, int cores, uint64_t available_memory) {
    const int most = std::max(
        1, std::min<int>(cores, static_cast<int>(std::min<size_t>(jobs.size(), 1u << 20))));
    if (most == 1 || available_memory == 0) return most;
    uint64_t largest = 0;
    auto pixels = [](const std::string& path) -> int64_t {
        image_size size;
        if (!probe_image_size_utf8(path, size)) return 0;
        return static_cast<int64_t>(size.width) * size.height;
    };
    for (const compose_job& job : jobs)
        largest =
            std::max(largest, estimated_job_memory(pixels(job.background), pixels(job.foreground)));
    if (largest == 0) return most;
    return static_cast<int>(
        std::clamp<uint64_t>(available_memory / largest, 1, static_cast<uint64_t>(most)));
}

}  // namespace quillfen
