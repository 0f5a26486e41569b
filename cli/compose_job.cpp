#include "cli/compose_job.h"

#include <utility>

#include "core/compositor.h"
#include "core/green_channel.h"
#include "io/image_loading.h"
#include "io/image_saving.h"

namespace quillfen {

namespace {

image_size size_of(image_view image) { return {image.width, image.height, image.channels}; }

job_outcome failure(const std::string& file, operation_result result) {
    job_outcome outcome;
    outcome.file = file;
    outcome.result = std::move(result);
    return outcome;
}

// Loads the job's maps and composes them through a compositor, returning the
// composite, owned by the caller, with its green in the output's convention.
// The maps and what the compositor kept for them are gone by the time it
// returns, before the save needs its own memory. On failure the image is
// empty and `outcome` says why.
image_data composite_for_job(const compose_job& job, int workers, job_outcome& outcome) {
    loaded_image loaded_background = load_image_utf8(job.background);
    if (!loaded_background.result) {
        outcome = failure(job.background, std::move(loaded_background.result));
        return {};
    }
    const image_data background = std::move(loaded_background.image);
    image_data own_foreground;
    if (!has_image(job.loaded_foreground)) {
        loaded_image loaded = load_image_utf8(job.foreground);
        if (!loaded.result) {
            outcome = failure(job.foreground, std::move(loaded.result));
            return {};
        }
        own_foreground = std::move(loaded.image);
        // In the background's convention before the compositor borrows it, and
        // unchanged while it is set.
        if (job.inversions.foreground) invert_green(own_foreground);
    }
    const image_view foreground =
        has_image(job.loaded_foreground) ? job.loaded_foreground : own_foreground;
    // The mask is read as it is: its first sample is a strength, not a normal.
    image_data mask;
    if (!job.mask.empty()) {
        loaded_image loaded = load_image_utf8(job.mask);
        if (!loaded.result) {
            outcome = failure(job.mask, std::move(loaded.result));
            return {};
        }
        mask = std::move(loaded.image);
    }

    compositor maps(compositor_use::few_positions, workers);
    set_background(maps, background);
    set_foreground(maps, foreground);
    blend_options options = job.blend;
    options.mask = mask;
    const composite_update chosen = set_blend_options(maps, options);
    if (!chosen.result) {
        outcome = failure(job.mask.empty() ? job.output : job.mask, chosen.result);
        return {};
    }
    const composite_update update = set_level(maps, job.level);
    if (!update.result) {
        outcome = failure(job.output, update.result);
        return {};
    }
    image_data composite = take_composite(maps);
    if (job.inversions.composite) invert_green(composite);
    outcome.background = size_of(background);
    outcome.foreground = size_of(foreground);
    outcome.composite = size_of(composite);
    return composite;
}

}  // namespace

job_outcome compose_one_job(const compose_job& job, int workers, std::ostream* standard_output) {
    const auto start = std::chrono::steady_clock::now();
    job_outcome outcome;
    const image_data composite = composite_for_job(job, workers, outcome);
    if (!has_image(composite)) return outcome;
    const auto composed = std::chrono::steady_clock::now();
    const bool to_standard_output = standard_output != nullptr && job.output == "-";
    const operation_result saved =
        !job.format ? failed(result_code::invalid_request, "no format to save in")
        : to_standard_output
            ? save_image_to_stream(composite, *job.format, workers, *standard_output)
            : save_image_utf8(composite, job.output, *job.format, workers);
    if (!saved) return failure(to_standard_output ? "standard output" : job.output, saved);
    outcome.result = succeeded();
    outcome.load_and_compose = composed - start;
    outcome.save = std::chrono::steady_clock::now() - composed;
    return outcome;
}

}  // namespace quillfen
