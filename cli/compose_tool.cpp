#include "cli/compose_tool.h"

#include <chrono>
#include <utility>

#include "cli/compose_options.h"
#include "core/compositor.h"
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
    if (!loaded_foreground.result)
        return report_failure(err, options.foreground, loaded_foreground.result.reason);
    image_data foreground = std::move(loaded_foreground.image);

    compositor maps(compositor_use::few_positions);
    set_background(maps, background);
    set_foreground(maps, foreground);
    const composite_update update =
        options.level_given ? set_level(maps, options.level) : set_position(maps, options.position);
    const image_data& composite = composite_of(maps).composite;
    const auto composed = std::chrono::steady_clock::now();
    int status = 0;
    // Standard output carries the image itself; the report goes to the error stream then.
    const bool to_standard_output = options.output == standard_output_name;
    std::ostream& report = to_standard_output ? err : out;
    operation_result saved_result;
    if (update.result) {
        saved_result = to_standard_output
                           ? save_image_to_stream(composite, *options.format, out)
                           : save_image_utf8(composite, options.output, *options.format);
    }
    if (!update.result) {
        status = report_failure(err, options.output, update.result.reason);
    } else if (!saved_result) {
        status = report_failure(err, to_standard_output ? "standard output" : options.output,
                                saved_result.reason);
    } else if (options.verbose) {
        const auto saved = std::chrono::steady_clock::now();
        using milliseconds = std::chrono::duration<double, std::milli>;
        report << "background: " << describe_size(background) << "\n"
               << "foreground: " << describe_size(foreground) << "\n"
               << "composite:  " << describe_size(composite) << "\n"
               << "level:      "
               << (options.level_given ? options.level : level_from_position(options.position))
               << "\n"
               << "load and compose: " << milliseconds(composed - start).count() << " ms\n"
               << "save:             " << milliseconds(saved - composed).count() << " ms\n";
    }
    return status;
}
