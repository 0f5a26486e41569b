#pragma once

// Running a batch of compose jobs on several threads, with reports, progress and stopping.

#include <atomic>
#include <ostream>
#include <vector>

#include "cli/compose_job.h"

namespace quillfen {

struct runner_settings {
    int jobs_at_once = 1;
    int cores = 1;                            // shared between the jobs as they start
    bool update = false;                      // skip jobs whose output is up to date
    bool verbose = false;                     // say on `err` which jobs were skipped, and why
    bool show_progress = false;               // a progress line on `err` (a terminal)
    int columns = 0;                          // the terminal's width; 0: unknown
    const std::atomic<bool>* stop = nullptr;  // when set, no new job starts
};

struct batch_counts {
    int composed = 0;
    int skipped = 0;  // up to date, with `update`
    int failed = 0;
    int undone = 0;  // never started because a stop was asked for
};

// Runs every job, up to `jobs_at_once` at a time. Each job has its own worker
// count for its whole job: the `cores` divided by the number of jobs running
// as it starts, itself included (at least 1); nothing is shared between the
// jobs but the cores. Each failure is written to `err` as it happens, as
// "quillfen-compose: FILE: reason"; the other jobs go on. Returns the counts.
batch_counts run_jobs(const std::vector<compose_job>& jobs, const runner_settings& settings,
                      std::ostream& err);

}  // namespace quillfen
