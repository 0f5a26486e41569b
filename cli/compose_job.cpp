#include "cli/compose_job.h"

#include <utility>

#include "core/composition.h"
#include "core/green_channel.h"
#include "io/image_loading.h"
#include "io/image_saving.h"

namespace {

void record_size(int32_t (&size)[3], const image_data& image) {
    size[0] = image.width;
    size[1] = image.height;
    size[2] = image.channels;
}

job_outcome failure(const std::string& file, const std::string& reason) {
    job_outcome outcome;
    outcome.file = file;
    outcome.reason = reason;
    return outcome;
}

}  // namespace

job_outcome compose_one_job(const compose_job& job, std::ostream* standard_output) {
    const auto start = std::chrono::steady_clock::now();
    loaded_image loaded_background = load_image_utf8(job.background);
    if (!loaded_background.result) return failure(job.background, loaded_background.result.reason);
    image_data background = std::move(loaded_background.image);
    loaded_image loaded_foreground = load_image_utf8(job.foreground);
    if (!loaded_foreground.result) {
        release_image(background);
        return failure(job.foreground, loaded_foreground.result.reason);
    }
    image_data foreground = std::move(loaded_foreground.image);
    if (job.inversions.foreground) invert_green(foreground);

    composition result = job.level_given ? compose_at_level(background, foreground, job.level)
                                         : compose(background, foreground, job.position);
    job_outcome outcome;
    record_size(outcome.sizes[0], background);
    record_size(outcome.sizes[1], foreground);
    release_image(foreground);
    release_image(background);
    if (!has_image(result.composite)) {
        release_composition(result);
        return failure(job.output, "not enough memory to compose the images");
    }
    if (job.inversions.composite) invert_green(result.composite);
    record_size(outcome.sizes[2], result.composite);
    const auto composed = std::chrono::steady_clock::now();
    const bool to_standard_output = standard_output != nullptr && job.output == "-";
    const operation_result saved =
        !job.format ? failed(result_code::invalid_request, "no format to save in")
        : to_standard_output
            ? save_image_to_stream(view_of(result.composite), *job.format, *standard_output)
            : save_image_utf8(view_of(result.composite), job.output, *job.format);
    release_composition(result);
    if (!saved) return failure(to_standard_output ? "standard output" : job.output, saved.reason);
    outcome.succeeded = true;
    outcome.load_and_compose = composed - start;
    outcome.save = std::chrono::steady_clock::now() - composed;
    return outcome;
}
