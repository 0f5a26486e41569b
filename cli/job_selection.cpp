#include "cli/job_selection.h"

#include <filesystem>
#include <system_error>

#include "io/path_conversion.h"

std::vector<compose_job> jobs_of_shard(const std::vector<compose_job>& jobs, int shard_number,
                                       int shard_count) {
    std::vector<compose_job> shard;
    if (shard_count < 1 || shard_number < 1 || shard_number > shard_count) return shard;
    for (size_t i = static_cast<size_t>(shard_number - 1); i < jobs.size();
         i += static_cast<size_t>(shard_count))
        shard.push_back(jobs[i]);
    return shard;
}

bool output_is_up_to_date(const compose_job& job) {
    std::error_code error;
    const auto output_time = std::filesystem::last_write_time(path_from_utf8(job.output), error);
    if (error || !std::filesystem::is_regular_file(path_from_utf8(job.output), error)) return false;
    for (const std::string* input : {&job.background, &job.foreground}) {
        const auto input_time = std::filesystem::last_write_time(path_from_utf8(*input), error);
        if (error || !(output_time > input_time)) return false;
    }
    return true;
}
