#pragma once

// Choosing which jobs of a list a run does: its shard, and those not up to date.

#include <vector>

#include "cli/compose_job.h"

namespace quillfen {

// The jobs whose index in `jobs`, counted from 0, leaves shard_number - 1
// when divided by shard_count (1 <= shard_number <= shard_count), in order.
std::vector<compose_job> jobs_of_shard(const std::vector<compose_job>& jobs, int shard_number,
                                       int shard_count);

// True when the job's output exists and was last written after both of its
// inputs were (make's rule). False when any of the three cannot be examined.
bool output_is_up_to_date(const compose_job& job);

}  // namespace quillfen
