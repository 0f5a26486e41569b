/*
 * Picks a run's share of a job list and tells from file times whether a job can be skipped.
 */
#include "cli/job_selection.h"

#include "io/files/file_times.h"

namespace quillfen {

std::vector<compose_job> jobs_of_shard(const std::vector<compose_job>& jobs, int shard_number,
                                       int shard_count) {
    std::vector<compose_job> shard;
    if (shard_count < 1 || shard_number < 1 || shard_number > shard_count) return shard;
    // Of 7 jobs, shard 2 of 3 gets the indexes 1 and 4.
    for (size_t i = static_cast<size_t>(shard_number - 1); i < jobs.size();
         i += static_cast<size_t>(shard_count))
        shard.push_back(jobs[i]);
    return shard;
}

bool output_is_up_to_date(const compose_job& job) {
    const std::optional<file_time> output = last_write_time_of(job.output);
    if (!output) return false;
    for (const std::string* input : {&job.background, &job.foreground, &job.mask}) {
        if (input == &job.mask && job.mask.empty()) continue;
        const std::optional<file_time> input_time = last_write_time_of(*input);
        // Equal times count as out of date, so an input written in the same clock step as the
        // output is composed again.
        if (!input_time || !(*output > *input_time)) return false;
    }
    return true;
}

}  // namespace quillfen
