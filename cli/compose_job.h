#pragma once

// One job of the compose tool (two maps in, one file out) and the function that does it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/green_convention.h"
#include "core/blend_options.h"
#include "core/image_data.h"
#include "core/operation_result.h"
#include "io/decode/image_probe.h"
#include "io/save_format.h"

namespace quillfen {

struct compose_job {
    std::string background;  // UTF-8 paths, as reported in messages
    std::string foreground;
    std::string output;  // "-": standard output, in the single form
    float level = 1.0f;  // the blend's level, 0..4
    // The method, the edges and the repeat; its mask is the file `mask`,
    // loaded when the job runs.
    blend_options blend;
    std::string mask;                   // UTF-8 path of the strength mask; empty for none
    std::optional<save_format> format;  // none only while a list's line is being read
    green_inversions inversions;
    size_t line = 0;  // the job's line in its batch list; 0 outside a list
    // The foreground already decoded, borrowed from the caller, for a run that
    // lays one foreground onto many backgrounds: in the background's
    // convention already (the job does not invert it). Empty: the job loads
    // `foreground` itself.
    image_view loaded_foreground{};
};

// What happened to a job. On failure `file` names the file at fault and
// `result` says why; on success the sizes and times are filled in.
struct job_outcome {
    operation_result result = failed(result_code::invalid_request, "the job was not run");
    std::string file;
    image_size background{};  // as decoded, and the composite as written
    image_size foreground{};
    image_size composite{};
    std::chrono::steady_clock::duration load_and_compose{};
    std::chrono::steady_clock::duration save{};
};

// Loads both maps, inverts the greens the job asks for, composes them through
// a compositor of `workers` threads and saves the composite on as many, to
// `standard_output` when it is given and the output is "-". A failed job
// leaves no new or partial file, and an existing output as it was.
job_outcome compose_one_job(const compose_job& job, int workers,
                            std::ostream* standard_output = nullptr);

}  // namespace quillfen
