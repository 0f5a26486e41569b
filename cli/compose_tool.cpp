/*
 * Turns the command line into one composed image or a batch of them, and the outcome into an exit
 * status. The arguments are parsed first: help and version end the run there, the single form
 * composes its one job directly, and the two batch forms gather their jobs, keep those of the
 * shard, prepare what the jobs share and hand them to the job runner. In each form the jobs start
 * from the same defaults. Mistakes found in the request itself give bad_arguments before anything
 * is composed, while files that cannot be read, made or written give failed.
 */
#include "cli/compose_tool.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "cli/batch_list.h"
#include "cli/compose_job.h"
#include "cli/compose_options.h"
#include "cli/job_count.h"
#include "cli/job_runner.h"
#include "cli/job_selection.h"
#include "cli/output_conflicts.h"
#include "cli/output_folder.h"
#include "core/green_channel.h"
#include "io/files/file_errors.h"
#include "io/files/path_conversion.h"
#include "io/files/temporary_cleanup.h"
#include "io/image_loading.h"
#include "io/platform/system_memory.h"
#include "io/platform/usable_cores.h"

#ifndef QUILLFEN_VERSION
// A build that defines no version still compiles, and --version then prints "quillfen-compose
// unknown".
#define QUILLFEN_VERSION "unknown"
#endif

namespace quillfen {

namespace {

constexpr const char* program_name = "quillfen-compose";

// Returns the status along with printing, so that a caller can report and leave in one statement.
// The result must be a failed one: for a successful one status_of would give done although a
// failure was printed.
compose_status report_failure(std::ostream& err, const std::string& file,
                              const operation_result& result) {
    err << program_name << ": " << file << ": " << result.reason << "\n";
    return status_of(result);
}

std::string describe_size(const image_size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
           std::to_string(size.channels) + " channels";
}

// The job every job of the run starts from: the command line's level, format
// and green conventions.
compose_job job_defaults(const compose_options& options) {
    compose_job job;
    job.level = options.level;
    job.blend.method = options.method;
    job.blend.tile = options.tile;
    job.blend.detail_repeat = options.detail_repeat;
    job.mask = options.mask;
    job.format = options.format;
    // The background's convention is the reference, and the output follows it unless told
    // otherwise. With an opengl background, a directx foreground and no output convention, the
    // foreground is inverted before the blend and the composite is left as it is.
    job.inversions =
        inversions_for(options.background_convention, options.foreground_convention,
                       options.output_convention.value_or(options.background_convention));
    return job;
}

// For faults of the command line only, since it points the user to --help. It returns
// bad_arguments so that the caller can pass it straight on.
compose_status usage_error(std::ostream& err, const std::string& message) {
    err << program_name << ": " << message << "\n"
        << "try '" << program_name << " --help'\n";
    return compose_status::bad_arguments;
}

// What a failure to write standard output says when its reader has gone.
constexpr const char* closed_pipe_reason =
    "the program reading standard output closed it before the image was written whole";

compose_status run_single(const compose_options& options, std::ostream& out, std::ostream& err,
                          const tool_environment& environment) {
    compose_job job = job_defaults(options);
    job.background = options.background;
    job.foreground = options.foreground;
    job.output = options.output;
    const bool to_standard_output = options.output == standard_output_name;
    // Refused before any file is read, so that the bytes of an image never fill the user's
    // terminal.
    if (to_standard_output && environment.stdout_is_terminal)
        return usage_error(err,
                           "standard output is a terminal: send the image into a file or a pipe, "
                           "or name an OUTPUT file");
    // Saving would destroy an input, so this comes before the shard and up-to-date checks: a wrong
    // command line is refused even when its job would have been skipped. The mask is named first,
    // then the background, and the foreground is what remains when neither flag is set.
    if (const std::optional<output_conflict> conflict = find_output_conflict({job}))
        return usage_error(err, "the output '" + job.output + "' would replace the " +
                                    (conflict->mask         ? "mask '" + job.mask
                                     : conflict->background ? "background '" + job.background
                                                            : "foreground '" + job.foreground) +
                                    "' (the same file)");
    // Standard output carries the image itself; reports go to the error stream then.
    std::ostream& report = to_standard_output ? err : out;
    // A job left to another shard counts as success, so the same command can be started once per
    // shard and the runs with nothing to do still end with done.
    if (options.shard_number != 1) {  // the only job, index 0, is shard 1's
        if (options.verbose)
            report << program_name << ": " << job.output << ": skipped, not in this shard ("
                   << options.shard_number << "/" << options.shard_count << ")\n";
        return compose_status::done;
    }
    if (options.update && output_is_up_to_date(job)) {
        if (options.verbose)
            report << program_name << ": " << job.output
                   << ": skipped, up to date (newer than both inputs)\n";
        return compose_status::done;
    }
    // No other job runs beside this one, so it gets all usable cores, where a batch has to divide
    // them.
    const job_outcome outcome = compose_one_job(job, usable_core_count(), &out);
    // The reason is replaced only when the image was meant for standard output and that is what
    // failed; a background that cannot be read keeps its own reason even if the pipe is closed
    // too. The null check must come before the call, as an environment need not supply the
    // function.
    if (!outcome.result) {
        if (to_standard_output && outcome.file == "standard output" &&
            environment.standard_output_closed != nullptr && environment.standard_output_closed())
            return report_failure(err, outcome.file,
                                  failed(result_code::file_error, closed_pipe_reason));
        return report_failure(err, outcome.file, outcome.result);
    }
    if (options.verbose) {
        using milliseconds = std::chrono::duration<double, std::milli>;
        // The durations are converted to milliseconds held in a double, so a step of 0.4 ms is not
        // cut down to 0.
        report << "background: " << describe_size(outcome.background) << "\n"
               << "foreground: " << describe_size(outcome.foreground) << "\n"
               << "composite:  " << describe_size(outcome.composite) << "\n"
               << "level:      " << options.level << "\n"
               << "blend:      " << describe_blend_choices(options) << "\n"
               << "load and compose: " << milliseconds(outcome.load_and_compose).count() << " ms\n"
               << "save:             " << milliseconds(outcome.save).count() << " ms\n";
    }
    return compose_status::done;
}

// Makes the folders that the jobs of a list write into, before any job runs.
// Returns false, having reported the line at fault, when one cannot be made.
bool make_output_folders(const std::vector<compose_job>& jobs, const std::string& list_name,
                         std::ostream& err) {
    // Folders already dealt with, so that a thousand jobs writing into one folder examine it once.
    // Two spellings of a folder are two entries; the second then simply finds the folder there.
    std::set<std::filesystem::path> made;
    for (const compose_job& job : jobs) {
        const std::filesystem::path folder = path_from_utf8(job.output).parent_path();
        // An output without a folder part, such as "c.png", goes into the current folder and needs
        // nothing made.
        if (folder.empty() || !made.insert(folder).second) continue;
        std::error_code error;
        // Links are followed here, so a link to a folder is accepted as a folder.
        const bool is_folder = std::filesystem::is_directory(folder, error);
        if (is_folder) continue;
        std::string reason;
        // Here links are not followed, so a link that leads nowhere still counts as existing and
        // is reported as not being a folder, instead of being tried as a new one.
        if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
            reason = "is not a folder";
        } else {
            std::filesystem::create_directories(folder, error);
            // The error code decides, not the return value of create_directories, which is also
            // false when the folder is already there, for instance because another process has
            // just made it.
            if (!error) continue;
            reason = "cannot be made: " + describe_error_code(error);
        }
        err << program_name << ": " << list_name << ":" << job.line << ": the output folder '"
            << path_to_utf8(folder) << "' " << reason << "\n";
        // Folders made for earlier lines of the list stay in place.
        return false;
    }
    return true;
}

// The jobs of a batch form, from its list or its output folder, or the
// status of a run that ends before any job (having said why).
struct gathered_jobs {
    std::vector<compose_job> jobs;
    std::string list_name;  // the list as messages name it; empty for an output folder
    // When set, the run ends with this status and the jobs are not to be used, so the caller has
    // to look at it first.
    std::optional<compose_status> refused;
};

gathered_jobs gather_jobs(const compose_options& options, std::ostream& err,
                          const tool_environment& environment) {
    gathered_jobs gathered;
    if (options.form == compose_form::batch) {
        std::istringstream no_input;
        batch_list list = read_batch_list(
            options.batch_list, environment.standard_input ? *environment.standard_input : no_input,
            job_defaults(options));
        // One error refuses the whole list, so no job of a partly readable list runs. The status
        // is that of a faulty command line, without the hint at --help that usage_error adds.
        if (!list.error.empty()) {
            err << program_name << ": " << list.error << "\n";
            gathered.refused = compose_status::bad_arguments;
            return gathered;
        }
        gathered.jobs = std::move(list.jobs);
        gathered.list_name = options.batch_list == "-" ? "(standard input)" : options.batch_list;
    } else {
        output_folder_jobs folder =
            jobs_for_output_folder(options.foreground, options.output_folder, options.backgrounds,
                                   options.format_name, job_defaults(options));
        if (!folder.error.empty()) {
            gathered.refused = usage_error(err, folder.error);
            return gathered;
        }
        gathered.jobs = std::move(folder.jobs);
    }
    if (options.verbose)
        err << program_name << ": level " << options.level << ", "
            << describe_blend_choices(options) << "\n";
    // Taken before the list is cut down to the shard, for the "of" part of the message below.
    const size_t listed = gathered.jobs.size();
    // The shard is chosen after the list has been read whole, so that all shards number the jobs
    // alike. Of 10 jobs, shard 2/3 keeps the indexes 1, 4 and 7, reported as "3 of 10 jobs".
    gathered.jobs = jobs_of_shard(gathered.jobs, options.shard_number, options.shard_count);
    if (options.verbose && options.shard_count > 1)
        err << program_name << ": shard " << options.shard_number << "/" << options.shard_count
            << ": " << gathered.jobs.size() << " of " << listed
            << " jobs; the others are skipped, not in this shard\n";
    return gathered;
}

// The one foreground of the output-folder form, read once, before any output
// is made, and lent to every job; the output folder made. Returns false,
// having reported why, when either fails.
bool lend_shared_foreground(const compose_options& options, std::vector<compose_job>& jobs,
                            image_data& shared_foreground, std::ostream& err) {
    // Read before the output folder is made, so that a foreground that cannot be read leaves no
    // empty folder behind.
    loaded_image loaded = load_image_utf8(options.foreground);
    if (!loaded.result) {
        report_failure(err, options.foreground, loaded.result);
        return false;
    }
    shared_foreground = std::move(loaded.image);
    // The first job speaks for all, as they were built from the same defaults; the list must
    // therefore not be empty, which run_batch checks. The inversion comes before the lending
    // below, so that each job is given the finished pixels.
    if (jobs.front().inversions.foreground) invert_green(shared_foreground);
    for (compose_job& job : jobs) job.loaded_foreground = shared_foreground;
    std::error_code error;
    // A folder that already exists is no error here, so a run can be repeated into the same
    // folder.
    std::filesystem::create_directories(path_from_utf8(options.output_folder), error);
    if (error) {
        report_failure(err, options.output_folder,
                       failed(result_code::file_error, describe_error_code(error)));
        return false;
    }
    return true;
}

compose_status run_batch(const compose_options& options, std::ostream& err,
                         const tool_environment& environment) {
    gathered_jobs gathered = gather_jobs(options, err, environment);
    if (gathered.refused) return *gathered.refused;
    std::vector<compose_job>& jobs = gathered.jobs;
    // Declared here and not in lend_shared_foreground, so that the pixels lent to the jobs live
    // until run_jobs has returned.
    image_data shared_foreground;
    // The shard may have left no jobs, as shard 3/3 of 2 jobs does. Then the foreground is not
    // read and the folder is not made.
    if (options.form == compose_form::output_folder && !jobs.empty() &&
        !lend_shared_foreground(options, jobs, shared_foreground, err))
        return compose_status::failed;
    // The jobs have been cut down to the shard by now, so only the folders this run writes into
    // are made.
    if (options.form == compose_form::batch && !make_output_folders(jobs, gathered.list_name, err))
        return compose_status::failed;

    runner_settings settings;
    settings.cores = usable_core_count();
    // A count given by the user is taken without looking at memory; only the default reads the
    // headers of the jobs' files.
    settings.jobs_at_once = options.job_count > 0
                                ? options.job_count
                                : default_job_count(jobs, settings.cores, available_memory_bytes());
    settings.update = options.update;
    settings.verbose = options.verbose;
    // Progress is drawn on the error stream, so it is that stream's terminal that matters, not
    // standard output's.
    settings.show_progress = environment.stderr_is_terminal;
    settings.columns = environment.terminal_columns;
    // Static, so that the flag outlives this call: a signal can arrive at any moment, even after
    // the batch has ended.
    static std::atomic<bool> interrupted{false};
    if (environment.listen_for_signals) stop_on_first_interrupt(interrupted);
    // Listening for signals takes precedence: the environment's own stop flag is then not looked
    // at.
    settings.stop = environment.listen_for_signals ? &interrupted : environment.stop;
    const batch_counts counts = run_jobs(jobs, settings, err);

    // A batch that ends without failures or undone jobs prints no summary unless asked to be
    // verbose.
    if (counts.failed > 0 || counts.undone > 0 || options.verbose)
        err << program_name << ": " << counts.composed << " composed, " << counts.skipped
            << " skipped, " << counts.failed << " failed\n";
    if (counts.undone > 0)
        err << program_name << ": stopped: " << counts.undone
            << (counts.undone == 1 ? " job" : " jobs") << " left undone\n";
    // A stopped batch counts as failed even when each job it did succeeded, so that a script does
    // not take it for complete.
    return counts.failed > 0 || counts.undone > 0 ? compose_status::failed : compose_status::done;
}

compose_status run_tool(const std::vector<std::string>& arguments, std::ostream& out,
                        std::ostream& err, const tool_environment& environment) {
    const parsed_arguments parsed = parse_compose_arguments(arguments);
    // An error in the arguments is looked at before help and version, so it is reported even when
    // one of those was asked for too.
    if (!parsed.error.empty()) return usage_error(err, parsed.error);
    const compose_options& options = parsed.options;
    if (options.show_help) {
        out << compose_usage();
        return compose_status::done;
    }
    if (options.show_version) {
        out << program_name << " " << QUILLFEN_VERSION << "\n";
        return compose_status::done;
    }
    if (options.form == compose_form::single) return run_single(options, out, err, environment);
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

}  // namespace quillfen
