#include "cli/output_folder.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "cli/compose_options.h"
#include "io/path_conversion.h"

namespace {

// The key under which two names count as the same file: file systems on
// Windows ignore the case of letters.
std::string name_key(std::string name) {
#ifdef _WIN32
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return name;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(path_from_utf8(a), path_from_utf8(b), error) && !error;
}

}  // namespace

output_folder_jobs jobs_for_output_folder(const std::string& foreground, const std::string& folder,
                                          const std::vector<std::string>& backgrounds,
                                          const std::string& format_name,
                                          const compose_job& defaults) {
    output_folder_jobs result;
    std::map<std::string, const std::string*> written;
    const std::filesystem::path folder_path = path_from_utf8(folder);
    for (const std::string& background : backgrounds) {
        const std::filesystem::path background_path = path_from_utf8(background);
        std::string extension = format_name;
        compose_job job = defaults;
        if (extension.empty()) {
            job.format = format_from_extension(background);
            if (!job.format) {
                result.error = "cannot tell the format for '" + background +
                               "': use --format, or backgrounds named .bmp, .png, .jpg, .jpeg, "
                               ".tga or .dds";
                result.jobs.clear();
                return result;
            }
            extension = path_to_utf8(background_path.extension()).substr(1);
        }
        const std::string name = path_to_utf8(background_path.stem()) + "." + extension;
        const auto [earlier, added] = written.emplace(name_key(name), &background);
        if (!added) {
            result.error = "'" + *earlier->second + "' and '" + background +
                           "' would both write '" +
                           path_to_utf8(folder_path / path_from_utf8(name)) + "'";
            result.jobs.clear();
            return result;
        }
        job.background = background;
        job.foreground = foreground;
        job.output = path_to_utf8(folder_path / path_from_utf8(name));
        if (same_file(job.output, background) || same_file(job.output, foreground)) {
            result.error = "'" + job.output + "' would replace an input of its own";
            result.jobs.clear();
            return result;
        }
        result.jobs.push_back(std::move(job));
    }
    return result;
}
