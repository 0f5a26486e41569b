#include "cli/compose_tool.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "cli/batch_list.h"
#include "cli/compose_job.h"
#include "cli/compose_options.h"
#include "cli/job_count.h"
#include "cli/job_runner.h"
#include "cli/job_selection.h"
#include "cli/output_folder.h"
#include "core/composition.h"
#include "core/usable_cores.h"
#include "io/path_conversion.h"
#include "io/system_memory.h"
#include "io/temporary_cleanup.h"

#ifndef QUILLFEN_VERSION
#define QUILLFEN_VERSION "unknown"
#endif

namespace {

constexpr const char* program_name = "quillfen-compose";

compose_status report_failure(std::ostream& err, const std::string& file,
                              const operation_result& result) {
    err << program_name << ": " << file << ": " << result.reason << "\n";
    return status_of(result);
}

std::string describe_size(const int32_t (&size)[3]) {
    return std::to_string(size[0]) + " x " + std::to_string(size[1]) + ", " +
           std::to_string(size[2]) + " channels";
}

// The job every job of the run starts from: the command line's level, format
// and green conventions.
compose_job job_defaults(const compose_options& options) {
    compose_job job;
    job.position = options.position;
    job.level_given = options.level_given;
    job.level = options.level;
    job.format = options.format;
    job.inversions =
        inversions_for(options.background_convention, options.foreground_convention,
                       options.output_convention.value_or(options.background_convention));
    return job;
}

compose_status run_single(const compose_options& options, std::ostream& out, std::ostream& err) {
    compose_job job = job_defaults(options);
    job.background = options.background;
    job.foreground = options.foreground;
    job.output = options.output;
    if (options.shard_number != 1)
        return compose_status::done;  // the only job, index 0, is shard 1's
    if (options.update && output_is_up_to_date(job)) return compose_status::done;
    const job_outcome outcome = compose_one_job(job, usable_core_count(), &out);
    if (!outcome.result) return report_failure(err, outcome.file, outcome.result);
    if (options.verbose) {
        // Standard output carries the image itself; the report goes to the error stream then.
        std::ostream& report = options.output == standard_output_name ? err : out;
        using milliseconds = std::chrono::duration<double, std::milli>;
        report << "background: " << describe_size(outcome.sizes[0]) << "\n"
               << "foreground: " << describe_size(outcome.sizes[1]) << "\n"
               << "composite:  " << describe_size(outcome.sizes[2]) << "\n"
               << "level:      "
               << (options.level_given ? options.level : level_from_position(options.position))
               << "\n"
               << "load and compose: " << milliseconds(outcome.load_and_compose).count() << " ms\n"
               << "save:             " << milliseconds(outcome.save).count() << " ms\n";
    }
    return compose_status::done;
}

compose_status run_batch(const compose_options& options, std::ostream& err,
                         const tool_environment& environment) {
    std::vector<compose_job> jobs;
    if (options.form == compose_form::batch) {
        std::istringstream no_input;
        batch_list list = read_batch_list(
            options.batch_list, environment.standard_input ? *environment.standard_input : no_input,
            job_defaults(options));
        if (!list.error.empty()) {
            err << program_name << ": " << list.error << "\n";
            return compose_status::bad_arguments;
        }
        jobs = std::move(list.jobs);
    } else {
        output_folder_jobs folder =
            jobs_for_output_folder(options.foreground, options.output_folder, options.backgrounds,
                                   options.format_name, job_defaults(options));
        if (!folder.error.empty()) {
            err << program_name << ": " << folder.error << "\n";
            return compose_status::bad_arguments;
        }
        jobs = std::move(folder.jobs);
    }
    jobs = jobs_of_shard(jobs, options.shard_number, options.shard_count);
    if (options.form == compose_form::output_folder && !jobs.empty()) {
        std::error_code error;
        std::filesystem::create_directories(path_from_utf8(options.output_folder), error);
        if (error)
            return report_failure(err, options.output_folder,
                                  failed(result_code::file_error, error.message()));
    }

    runner_settings settings;
    settings.cores = usable_core_count();
    settings.jobs_at_once = options.job_count > 0
                                ? options.job_count
                                : default_job_count(jobs, settings.cores, available_memory_bytes());
    settings.update = options.update;
    settings.show_progress = environment.stderr_is_terminal;
    static std::atomic<bool> interrupted{false};
    if (environment.listen_for_signals) stop_on_first_interrupt(interrupted);
    settings.stop = environment.listen_for_signals ? &interrupted : environment.stop;
    const batch_counts counts = run_jobs(jobs, settings, err);

    if (counts.failed > 0 || counts.undone > 0 || options.verbose)
        err << program_name << ": " << counts.composed << " composed, " << counts.skipped
            << " skipped, " << counts.failed << " failed\n";
    if (counts.undone > 0)
        err << program_name << ": stopped: " << counts.undone
            << (counts.undone == 1 ? " job" : " jobs") << " left undone\n";
    return counts.failed > 0 || counts.undone > 0 ? compose_status::failed : compose_status::done;
}

compose_status run_tool(const std::vector<std::string>& arguments, std::ostream& out,
                        std::ostream& err, const tool_environment& environment) {
    const parsed_arguments parsed = parse_compose_arguments(arguments);
    if (!parsed.error.empty()) {
        err << program_name << ": " << parsed.error << "\n" << compose_usage();
        return compose_status::bad_arguments;
    }
    const compose_options& options = parsed.options;
    if (options.show_help) {
        out << compose_usage();
        return compose_status::done;
    }
    if (options.show_version) {
        out << program_name << " " << QUILLFEN_VERSION << "\n";
        return compose_status::done;
    }
    if (options.form == compose_form::single) return run_single(options, out, err);
    return run_batch(options, err, environment);
}

}  // namespace

compose_status status_of(const operation_result& result) {
    return result ? compose_status::done : compose_status::failed;
}

int run_compose_tool(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err, const tool_environment& environment) {
    return static_cast<int>(run_tool(arguments, out, err, environment));
}
