/*
 * Runs jobs on several threads, the calling one included, which draw from one list through a
 * shared counter. Each thread takes the next index, then skips or composes that job. Counts,
 * progress and messages are updated under one lock, while composing goes on outside it. The totals
 * are read once the helpers have been joined.
 */
#include "cli/job_runner.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/job_selection.h"
#include "cli/progress_line.h"

namespace quillfen {

namespace {

// What the threads of one batch share.
class batch_state {
public:
    batch_state(const std::vector<compose_job>& jobs, const runner_settings& settings,
                std::ostream& err)
        : jobs_(jobs), settings_(settings), err_(err), cores_(std::max(1, settings.cores)) {
        if (settings.show_progress) progress_.stream = &err;
    }

    void work() {
        for (;;) {
            // Asked before an index is taken, so a job once taken is always finished and a stop
            // leaves only untouched jobs undone.
            if (settings_.stop != nullptr && settings_.stop->load()) return;
            // The atomic step hands each index to one thread, so no job runs twice.
            const size_t index = next_.fetch_add(1);
            if (index >= jobs_.size()) return;
            run(jobs_[index]);
        }
    }

    batch_counts counts() {
        std::lock_guard<std::mutex> hold(lock_);
        clear_progress(progress_);
        batch_counts result = counts_;
        // Right only after all threads have ended, as a job still running would count as undone.
        // Of 10 jobs with 6 composed, 1 skipped and 1 failed, 2 are undone.
        result.undone = static_cast<int>(jobs_.size()) - finished();
        return result;
    }

private:
    // The caller must hold the lock, here and in redraw; neither takes it, as a std::mutex cannot
    // be locked twice by one thread.
    int finished() const { return counts_.composed + counts_.skipped + counts_.failed; }

    void run(const compose_job& job) {
        // A skipped job never counts as running, so it takes no share of the cores.
        if (settings_.update && output_is_up_to_date(job)) {
            std::lock_guard<std::mutex> hold(lock_);
            ++counts_.skipped;
            if (settings_.verbose) {
                clear_progress(progress_);
                err_ << "quillfen-compose: " << job.output
                     << ": skipped, up to date (newer than both inputs)\n"
                     << std::flush;
            }
            redraw(job.output);
            return;
        }
        const int workers = start_job(job.output);
        const job_outcome outcome = compose_one_job(job, workers);
        std::lock_guard<std::mutex> hold(lock_);
        --running_;
        if (outcome.result) {
            ++counts_.composed;
        } else {
            ++counts_.failed;
            clear_progress(progress_);
            err_ << "quillfen-compose: " << outcome.file << ": " << outcome.result.reason << "\n"
                 << std::flush;
        }
        // Shows the job started last, which need not be the one that has just ended.
        redraw(current_);
    }

    // Counts a job as running and returns its worker count, its own for the
    // whole job: an equal share of the cores among the jobs running as it
    // starts, itself included (a job that starts alone has them all).
    int start_job(const std::string& output) {
        std::lock_guard<std::mutex> hold(lock_);
        ++running_;
        current_ = output;
        redraw(current_);
        // With 8 cores, the first job gets 8 workers, a second beside it 4 and a third 2; the
        // first keeps its 8.
        return std::max(1, cores_ / running_);
    }

    void redraw(const std::string& file) {
        if (progress_.stream == nullptr) return;
        show_progress(progress_,
                      progress_text(finished(), static_cast<int>(jobs_.size()), file,
                                    std::chrono::steady_clock::now() - start_, settings_.columns));
    }

    const std::vector<compose_job>& jobs_;
    const runner_settings& settings_;
    std::ostream& err_;
    const int cores_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<size_t> next_{0};
    // Guards the counts, the running jobs, the current name, the progress line and writes to the
    // error stream.
    std::mutex lock_;
    batch_counts counts_;
    int running_ = 0;
    std::string current_;
    progress_line progress_;
};

}  // namespace

batch_counts run_jobs(const std::vector<compose_job>& jobs, const runner_settings& settings,
                      std::ostream& err) {
    batch_state state(jobs, settings, err);
    // 3 jobs with 8 allowed at once need 3 threads; an empty list still gives 1, the calling
    // thread.
    const int threads =
        static_cast<int>(std::clamp<size_t>(jobs.size(), 1, std::max(1, settings.jobs_at_once)));
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back([&state] { state.work(); });
        } catch (const std::system_error&) {
            // Letting the exception out would destroy threads not yet joined, which ends the
            // program.
            break;  // the threads already started share the rest
        }
    }
    state.work();
    // The helpers use the state by reference, so they must end before it is read and destroyed.
    for (std::thread& helper : helpers) helper.join();
    return state.counts();
}

}  // namespace quillfen
