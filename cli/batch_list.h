#pragma once

// Batch lists: the text files that name the compose tool's jobs, one a line.

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/compose_job.h"

namespace quillfen {

// The jobs of a list, or why the list is refused.
struct batch_list {
    std::vector<compose_job> jobs;
    std::string error;  // "LIST:LINE: reason" or "LIST: reason"; empty when the list is good
};

// Longest list read, in bytes: far more than any texture set, and a bound on
// the memory a wrong file (or a stream that never ends) can take.
inline constexpr size_t BATCH_LIST_MAX_BYTES = 64u << 20;

// Reads the jobs of `text`: one a line, BACKGROUND, FOREGROUND, OUTPUT and
// optionally POSITION (0 to 1024, or "-" for the defaults' level) and MASK
// (a strength mask replacing the defaults'), separated by tabs; blank lines and lines
// starting with '#' are skipped; a leading byte-order mark and line ends of
// "\r\n" are accepted. Relative paths are taken relative to `folder`. Every
// job starts as `defaults` (its level, format and inversions); a POSITION P
// replaces its level with P / 256, and a job whose `defaults` name no format takes
// its OUTPUT's extension. The whole text is checked: the first malformed line
// (wrong field count, an empty field, bad position, unknown format, malformed
// UTF-8) refuses the list, the error naming `list_name` and the line; so does
// the first OUTPUT that is the same file as an input of any line or as an
// earlier line's OUTPUT (compared as files: see cli/file_identity.h).
batch_list parse_batch_list(std::string_view text, const std::string& list_name,
                            const std::filesystem::path& folder, const compose_job& defaults);

// Reads and parses the list file at UTF-8 `list_path`, or `standard_input` when
// the path is "-" (relative paths then being relative to the current folder).
batch_list read_batch_list(const std::string& list_path, std::istream& standard_input,
                           const compose_job& defaults);

}  // namespace quillfen
