#include "cli/compose_tool.h"

#include <chrono>
#include <utility>

#include "cli/compose_options.h"
#include "core/composition.h"
#include "io/image_loading.h"
#include "io/image_saving.h"

#ifndef QUILLFEN_VERSION
#define QUILLFEN_VERSION "unknown"
#endif

namespace {

constexpr const char* program_name = "quillfen-compose";

int report_failure(std::ostream& err, const std::string& file, const std::string& reason) {
    err << program_name << ": " << file << ": " << reason << "\n";
    return 1;
}

std::string describe_size(const image_data& image) {
    return std::to_string(image.width) + " x " + std::to_string(image.height) + ", " +
           std::to_string(image.channels) + " channels";
}

}  // namespace

int run_compose_tool(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err) {
    const parsed_arguments parsed = parse_compose_arguments(arguments);
    if (!parsed.error.empty()) {
        err << program_name << ": " << parsed.error << "\n" << compose_usage();
        return 2;
    }
    const compose_options& options = parsed.options;
    if (options.show_help) {
        out << compose_usage();
        return 0;
    }
    if (options.show_version) {
        out << program_name << " " << QUILLFEN_VERSION << "\n";
        return 0;
    }

    const auto start = std::chrono::steady_clock::now();
    loaded_image loaded_background = load_image_utf8(options.background);
    if (!loaded_background.result)
        return report_failure(err, options.background, loaded_background.result.reason);
    image_data background = std::move(loaded_background.image);
    loaded_image loaded_foreground = load_image_utf8(options.foreground);
    if (!loaded_foreground.result) {
        release_image(background);
        return report_failure(err, options.foreground, loaded_foreground.result.reason);
    }
    image_data foreground = std::move(loaded_foreground.image);

    composition result = options.level_given
                             ? compose_at_level(background, foreground, options.level)
                             : compose(background, foreground, options.position);
    const auto composed = std::chrono::steady_clock::now();
    int status = 0;
    // Standard output carries the image itself; the report goes to the error stream then.
    const bool to_standard_output = options.output == standard_output_name;
    std::ostream& report = to_standard_output ? err : out;
    operation_result saved_result;
    if (has_image(result.composite)) {
        saved_result =
            to_standard_output
                ? save_image_to_stream(view_of(result.composite), *options.format, out)
                : save_image_utf8(view_of(result.composite), options.output, *options.format);
    }
    if (!has_image(result.composite)) {
        status = report_failure(err, options.output, "not enough memory to compose the images");
    } else if (!saved_result) {
        status = report_failure(err, to_standard_output ? "standard output" : options.output,
                                saved_result.reason);
    } else if (options.verbose) {
        const auto saved = std::chrono::steady_clock::now();
        using milliseconds = std::chrono::duration<double, std::milli>;
        report << "background: " << describe_size(background) << "\n"
               << "foreground: " << describe_size(foreground) << "\n"
               << "composite:  " << describe_size(result.composite) << "\n"
               << "level:      "
               << (options.level_given ? options.level : level_from_position(options.position))
               << "\n"
               << "load and compose: " << milliseconds(composed - start).count() << " ms\n"
               << "save:             " << milliseconds(saved - composed).count() << " ms\n";
    }
    release_composition(result);
    release_image(foreground);
    release_image(background);
    return status;
}
