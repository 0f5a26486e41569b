/*
 * Turns a tab-separated text into compose jobs, or into one error and no jobs. Reading gathers the
 * whole file or standard input into memory up to a limit, and only then parses it. Parsing checks
 * each line in turn and stops at the first bad one; once all lines are good, the outputs are
 * checked against the whole list. The outputs as written are kept beside the resolved jobs, so
 * that messages can quote the user's own text.
 */
#include "cli/batch_list.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/compose_options.h"
#include "cli/output_conflicts.h"
#include "core/composition.h"
#include "io/files/file_errors.h"
#include "io/files/file_reading.h"
#include "io/files/path_conversion.h"

namespace quillfen {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t utf8_sequence_length(std::string_view text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests. `text` must not be empty, as the first byte is read at once.
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    // The shift leaves the lead byte's payload bits: 5, 4 or 3 for lengths 2, 3 and 4. For e2 82
    // ac the code grows from 0x2 to 0x82 to 0x20ac.
    unsigned code = lead & (0x7f >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3f);
    }
    // Refuses what the lead byte alone can't rule out: e0 80 80 spells 0 in three bytes, f4 90 80
    // 80 gives 0x110000, and ed a0 80 gives the surrogate 0xd800.
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        const size_t length = utf8_sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// Keeps empty fields, so "a", two tabs and "b" give three fields and the parser can report the
// empty one. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
        fields.push_back(line.substr(0, tab));
        line.remove_prefix(tab + 1);
    }
    fields.push_back(line);
    return fields;
}

std::string quoted(std::string_view text) {
    std::string result(1, '\'');
    result.append(text);
    result.push_back('\'');
    return result;
}

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Absolute paths, and any path when `folder` is empty, come back exactly as written. A "-" would
// be joined to the folder like any name, so tests for it must look at the raw field.
std::string resolve(std::string_view field, const std::filesystem::path& folder) {
    const std::filesystem::path path = path_from_utf8(field);
    if (folder.empty() || !path.is_relative()) return std::string(field);
    return path_to_utf8(folder / path);
}

std::string input_name(const output_conflict& conflict) {
    return conflict.mask ? "mask" : conflict.background ? "background" : "foreground";
}

// Why the list's outputs cannot all be written, naming the line at fault; or "".
std::string conflict_error(const std::vector<compose_job>& jobs, const std::string& list_name,
                           const std::vector<std::string>& outputs_as_written) {
    const std::optional<output_conflict> conflict = find_output_conflict(jobs);
    if (!conflict) return "";
    const compose_job& job = jobs[conflict->job];
    const std::string prefix = list_name + ":" + std::to_string(job.line) + ": ";
    // `outputs_as_written` runs parallel to `jobs`, so one index serves both.
    const std::string output = quoted(std::string_view(outputs_as_written[conflict->job]));
    const std::string other_line = std::to_string(jobs[conflict->other].line);
    switch (conflict->kind) {
        case conflict_kind::own_input:
            return prefix + "the output " + output + " would replace its own " +
                   input_name(*conflict) + " (the same file)";
        case conflict_kind::other_input:
            return prefix + "the output " + output + " would replace the " + input_name(*conflict) +
                   " of line " + other_line + " (the same file)";
        case conflict_kind::same_output:
            return prefix + output + " is also written by line " + other_line;
    }
    return "";
}

// Reads a whole stream of at most BATCH_LIST_MAX_BYTES; false when it is longer.
template <typename read_chunk>
bool read_bounded(std::string& text, read_chunk read) {
    char chunk[65536];
    // A count of 0 ends the loop on a read error as well as at the end, so true doesn't prove the
    // stream was read whole: callers must also check its error state.
    for (size_t count; (count = read(chunk, sizeof chunk)) > 0;) {
        // Tested before appending, so `text` never grows past the limit; exactly the limit is
        // still accepted.
        if (text.size() + count > BATCH_LIST_MAX_BYTES) return false;
        text.append(chunk, count);
    }
    return true;
}

}  // namespace

batch_list parse_batch_list(std::string_view text, const std::string& list_name,
                            const std::filesystem::path& folder, const compose_job& defaults) {
    batch_list list;
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    std::vector<std::string> outputs_as_written;
    size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes all that is left, while a final newline doesn't
        // start another line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Drops the jobs gathered so far, so a refused list never carries a partial batch.
        auto refuse = [&](const std::string& reason) {
            list.jobs.clear();
            list.error = list_name + ":" + std::to_string(line_number) + ": " + reason;
            return list;
        };
        // These two checks come before the skipping below, so comment lines must pass them too.
        if (!is_utf8(line)) return refuse("not UTF-8 text");
        if (line.find('\0') != std::string_view::npos) return refuse("a NUL character");
        // The first test also catches the empty line, which makes front() valid in the second. A
        // '#' after leading spaces doesn't start a comment.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#')
            continue;

        const std::vector<std::string_view> fields = split_tabs(line);
        if (fields.size() < 3 || fields.size() > 5)
            return refuse(std::to_string(fields.size()) +
                          (fields.size() == 1 ? " field" : " fields") +
                          ", expected BACKGROUND, FOREGROUND, OUTPUT and optionally POSITION and "
                          "MASK, separated by tabs");
        for (size_t i = 0; i < 3; ++i)
            if (fields[i].empty()) return refuse("field " + std::to_string(i + 1) + " is empty");

        // A fresh copy for each line keeps one line's position or mask from carrying over to the
        // next.
        compose_job job = defaults;
        job.background = resolve(fields[0], folder);
        job.foreground = resolve(fields[1], folder);
        job.output = resolve(fields[2], folder);
        if (fields.size() >= 4) {
            // "-" keeps the command line's level.
            const std::string position_text = trimmed(fields[3]);
            if (position_text != "-") {
                const std::optional<int> position = position_from_text(position_text);
                if (!position) return refuse(position_error(position_text));
                // Position 128, for example, becomes level 0.5.
                job.level = level_from_position(*position);
            }
        }
        if (fields.size() == 5) {
            if (fields[4].empty()) return refuse("field 5 (MASK) is empty");
            if (fields[4] == "-")
                return refuse("standard input ('-') cannot be a mask: name a file");
            job.mask = resolve(fields[4], folder);
        }
        // Tests the raw field because `job.output` may already have the folder in front of it.
        if (fields[2] == "-")
            return refuse("standard output ('-') cannot take the jobs of a list: name a file");
        // A format in the defaults wins over the extension, which is looked at only when there is
        // none.
        if (!job.format) {
            job.format = format_from_extension(job.output);
            if (!job.format) return refuse(unknown_output_format_error(std::string(fields[2])));
        }
        job.line = line_number;
        outputs_as_written.emplace_back(fields[2]);
        list.jobs.push_back(std::move(job));
    }
    // This has to wait for the last line, since an output may clash with an input named further
    // down.
    list.error = conflict_error(list.jobs, list_name, outputs_as_written);
    if (!list.error.empty()) list.jobs.clear();
    return list;
}

batch_list read_batch_list(const std::string& list_path, std::istream& standard_input,
                           const compose_job& defaults) {
    std::string text;
    batch_list list;
    if (list_path == "-") {
        const std::string name = "(standard input)";
        const bool complete = read_bounded(text, [&standard_input](char* data, size_t size) {
            standard_input.read(data, static_cast<std::streamsize>(size));
            // The last read usually comes up short and sets the fail bit, yet gcount still tells
            // how many bytes arrived. That is why only bad() is taken as an error below.
            return static_cast<size_t>(standard_input.gcount());
        });
        if (standard_input.bad()) {
            list.error = name + ": cannot be read";
            return list;
        }
        if (!complete) {
            list.error = name + ": longer than any list should be (64 MiB)";
            return list;
        }
        return parse_batch_list(text, name, {}, defaults);
    }
    const std::filesystem::path path = path_from_utf8(list_path);
    // Cleared so that a failed open isn't explained by an older error.
    errno = 0;
    const owned_file file = open_for_reading(path);
    if (!file) {
        list.error = list_path + ": " + describe_file_error(errno);
        return list;
    }
    std::error_code error;
    // On some platforms, Linux among them, a folder can be opened for reading and fails only when
    // read; this check gives a clearer message. The error_code overload doesn't throw on a file
    // system error.
    if (std::filesystem::is_directory(path, error)) {
        list.error = list_path + ": a folder, not a list";
        return list;
    }
    const bool complete = read_bounded(
        text, [&file](char* data, size_t size) { return std::fread(data, 1, size, file.get()); });
    // Must come before parsing, or a list cut short by a read error would pass as complete.
    if (std::ferror(file.get())) {
        list.error = list_path + ": " + describe_file_error(errno);
        return list;
    }
    if (!complete) {
        list.error = list_path + ": longer than any list should be (64 MiB)";
        return list;
    }
    // For "sets/list.txt" the folder is "sets"; for a bare "list.txt" it is empty, and relative
    // paths stay as written.
    return parse_batch_list(text, list_path, path.parent_path(), defaults);
}

}  // namespace quillfen
