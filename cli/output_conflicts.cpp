#include "cli/output_conflicts.h"

#include <map>
#include <utility>

#include "cli/compose_options.h"
#include "cli/file_identity.h"

namespace quillfen {

std::optional<output_conflict> find_output_conflict(const std::vector<compose_job>& jobs) {
    // Every input, with the first job that reads it.
    std::map<file_identity, std::pair<size_t, bool>> inputs;
    std::vector<std::optional<file_identity>> own[2];
    for (auto& identities : own) identities.resize(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        for (const bool background : {true, false}) {
            std::optional<file_identity> identity =
                identity_of(background ? jobs[i].background : jobs[i].foreground);
            if (!identity) continue;
            inputs.emplace(*identity, std::pair{i, background});
            own[background ? 0 : 1][i] = std::move(identity);
        }
    }
    std::map<file_identity, size_t> outputs;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].output == standard_output_name) continue;
        const std::optional<file_identity> output = identity_of(jobs[i].output);
        if (!output) continue;
        for (const bool background : {true, false})
            if (own[background ? 0 : 1][i] == output)
                return output_conflict{conflict_kind::own_input, i, i, background};
        if (const auto input = inputs.find(*output); input != inputs.end())
            return output_conflict{conflict_kind::other_input, i, input->second.first,
                                   input->second.second};
        const auto [earlier, added] = outputs.emplace(*output, i);
        if (!added) return output_conflict{conflict_kind::same_output, i, earlier->second, false};
    }
    return std::nullopt;
}

}  // namespace quillfen
