#pragma once

// Outputs that would overwrite an input of a run, or each other, found before
// any job runs.

#include <cstddef>
#include <optional>
#include <vector>

#include "cli/compose_job.h"

namespace quillfen {

enum class conflict_kind {
    own_input,    // the job's output is one of its own inputs
    other_input,  // the job's output is an input of another job
    same_output,  // the job's output is an earlier job's output too
};

struct output_conflict {
    conflict_kind kind = conflict_kind::own_input;
    size_t job = 0;           // index of the job whose output is at fault
    size_t other = 0;         // the other job, or `job` itself for its own input
    bool background = false;  // the input is that job's background (else its foreground)
    bool mask = false;        // the input is that job's mask (and not its background)
};

// The first job, in order, whose output is the same file (see
// cli/file_identity.h) as an input of its own or of any job (its maps or its mask), or as an
// earlier job's output; none when every output is a file of its own. Outputs to standard output
// ("-") are never in conflict.
std::optional<output_conflict> find_output_conflict(const std::vector<compose_job>& jobs);

}  // namespace quillfen
