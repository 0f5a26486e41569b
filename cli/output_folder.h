#pragma once

// The jobs of the output-folder form: one foreground onto many backgrounds, into one folder.

#include <string>
#include <vector>

#include "cli/compose_job.h"

namespace quillfen {

struct output_folder_jobs {
    std::vector<compose_job> jobs;
    std::string error;  // why the names cannot be made; empty when they can
};

// One job per background: `defaults` with the background, `foreground` and
// the output `folder`/<the background's name without its extension>.<extension>,
// the extension being `format_name` when given, else the background's own when
// it names a save format. Refused when a background's extension names no save
// format (and no format is given), when a format other than PNG would be
// written at the depth 16 that `defaults` ask for, when two backgrounds would write the same
// name, or when an output would replace one of its own inputs.
output_folder_jobs jobs_for_output_folder(const std::string& foreground, const std::string& folder,
                                          const std::vector<std::string>& backgrounds,
                                          const std::string& format_name,
                                          const compose_job& defaults);

}  // namespace quillfen
