#pragma once

// One job of the compose tool (two maps in, one file out) and the function that does it.

#include <chrono>
#include <string>

#include "cli/green_convention.h"

struct compose_job {
    std::string background;  // UTF-8 paths, as reported in messages
    std::string foreground;
    std::string output;
    int position = 256;        // slider position, 0..256
    bool level_given = false;  // use `level` instead of `position`
    float level = 1.0f;
    int format_index = 0;  // 1 BMP, 2 PNG, 3 JPEG, 4 Targa
    green_inversions inversions;
};

// What happened to a job. On failure `file` names the file at fault and
// `reason` says why; on success the sizes and times are filled in.
struct job_outcome {
    bool succeeded = false;
    std::string file;
    std::string reason;
    int32_t sizes[3][3] = {};  // background, foreground, composite: width, height, channels
    std::chrono::steady_clock::duration load_and_compose{};
    std::chrono::steady_clock::duration save{};
};

// Loads both maps, inverts the greens the job asks for, composes and saves.
// A failed job leaves no new or partial file, and an existing output as it was.
job_outcome compose_one_job(const compose_job& job);
