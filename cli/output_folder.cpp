/*
 * Turns a list of backgrounds into jobs that differ only in background, output and, when no format
 * name is given, format. Each output name is built from the background's stem, and the finished
 * list then goes through find_output_conflict. A failure at either stage leaves a message in
 * `error` and an empty job list, so a caller never gets part of a batch.
 */
#include "cli/output_folder.h"

#include <filesystem>

#include "cli/compose_options.h"
#include "cli/output_conflicts.h"
#include "io/files/path_conversion.h"

namespace quillfen {

namespace {

// A background's name split where format_from_extension splits it: before and
// after its last dot. A name that is only an extension (".png") has an empty
// stem.
struct split_name {
    std::string stem;
    std::string extension;  // without the dot; empty when there is no dot
};

split_name split_at_extension(const std::filesystem::path& background) {
    const std::string name = path_to_utf8(background.filename());
    // Only the last dot splits: "rock.v2.png" gives "rock.v2" and "png".
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

output_folder_jobs jobs_for_output_folder(const std::string& foreground, const std::string& folder,
                                          const std::vector<std::string>& backgrounds,
                                          const std::string& format_name,
                                          const compose_job& defaults) {
    output_folder_jobs result;
    const std::filesystem::path folder_path = path_from_utf8(folder);
    for (const std::string& background : backgrounds) {
        const split_name parts = split_at_extension(path_from_utf8(background));
        std::string extension = format_name;
        compose_job job = defaults;
        // With a format name given, job.format keeps the value from `defaults`; the name only
        // supplies the extension here.
        if (extension.empty()) {
            job.format = format_from_extension(background);
            if (!job.format) {
                result.error = "cannot tell the format for '" + background +
                               "': use --format, or backgrounds named .bmp, .png, .jpg, .jpeg, "
                               ".tga or .dds";
                result.jobs.clear();
                return result;
            }
            extension = parts.extension;
        }
        job.background = background;
        job.foreground = foreground;
        // For example, "maps/rock.v2.png" with the format name "tga" becomes "rock.v2.tga" inside
        // the folder; the background's own directory is dropped.
        job.output = path_to_utf8(folder_path / path_from_utf8(parts.stem + "." + extension));
        result.jobs.push_back(std::move(job));
    }
    // Needs the full list, because an output may match the background of a later job.
    if (const std::optional<output_conflict> conflict = find_output_conflict(result.jobs)) {
        const compose_job& job = result.jobs[conflict->job];
        const compose_job& other = result.jobs[conflict->other];
        switch (conflict->kind) {
            case conflict_kind::own_input:
                result.error = "'" + job.output + "' would replace an input of its own";
                break;
            case conflict_kind::other_input:
                result.error = "'" + job.output + "' would replace the " +
                               (conflict->mask         ? "mask '" + other.mask
                                : conflict->background ? "background '" + other.background
                                                       : "foreground '" + other.foreground) +
                               "'";
                break;
            case conflict_kind::same_output:
                // `other` is the earlier job, so the backgrounds appear in the order given:
                // "a/rock.png" and "b/rock.png" both lead to "rock.png" in the folder.
                result.error = "'" + other.background + "' and '" + job.background +
                               "' would both write '" + job.output + "'";
                break;
        }
        // Cleared only after the message is built, since `job` and `other` refer to elements of
        // this vector.
        result.jobs.clear();
    }
    return result;
}

}  // namespace quillfen
