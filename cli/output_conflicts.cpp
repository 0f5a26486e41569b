/*
 * Compares files by identity rather than by path text, in two passes over the jobs. The first pass
 * records the inputs of the whole batch, so the second can catch an output that hits an input of a
 * later job. The second pass returns at the first conflict it meets.
 */
#include "cli/output_conflicts.h"

#include <map>
#include <utility>

#include "cli/compose_options.h"
#include "cli/file_identity.h"

namespace quillfen {

std::optional<output_conflict> find_output_conflict(const std::vector<compose_job>& jobs) {
    // A job's inputs: 0 its background, 1 its foreground, 2 its mask (if any).
    constexpr int input_kinds = 3;
    auto path_of = [&](size_t job, int kind) -> const std::string& {
        return kind == 0 ? jobs[job].background : kind == 1 ? jobs[job].foreground : jobs[job].mask;
    };
    auto conflict_with = [](conflict_kind kind, size_t job, size_t other, int input) {
        return output_conflict{kind, job, other, input == 0, input == 2};
    };
    // Every input, with the first job that reads it.
    std::map<file_identity, std::pair<size_t, int>> inputs;
    std::vector<std::optional<file_identity>> own[input_kinds];
    for (auto& identities : own) identities.resize(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        for (int kind = 0; kind < input_kinds; ++kind) {
            if (kind == 2 && jobs[i].mask.empty()) continue;
            std::optional<file_identity> identity = identity_of(path_of(i, kind));
            // A file without an identity takes no part in the comparison, and its slot in `own`
            // stays empty, which never equals an output's identity.
            if (!identity) continue;
            // emplace keeps the earliest reader when jobs share an input, and it must copy the
            // identity before the next line moves it.
            inputs.emplace(*identity, std::pair{i, kind});
            own[kind][i] = std::move(identity);
        }
    }
    std::map<file_identity, size_t> outputs;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].output == standard_output_name) continue;
        const std::optional<file_identity> output = identity_of(jobs[i].output);
        if (!output) continue;
        // Checked before the shared map, which may name an earlier job as the reader of a
        // foreground that this job reads too.
        for (int kind = 0; kind < input_kinds; ++kind)
            if (own[kind][i] == output) return conflict_with(conflict_kind::own_input, i, i, kind);
        if (const auto input = inputs.find(*output); input != inputs.end())
            return conflict_with(conflict_kind::other_input, i, input->second.first,
                                 input->second.second);
        const auto [earlier, added] = outputs.emplace(*output, i);
        if (!added) return output_conflict{conflict_kind::same_output, i, earlier->second, false};
    }
    return std::nullopt;
}

}  // namespace quillfen
