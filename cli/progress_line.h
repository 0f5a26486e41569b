#pragma once

// The one-line progress report of a batch on a terminal, rewritten in place.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace quillfen {

// The text of the line: jobs done of the total, the current file's name, the
// time so far and, once a job is done, an estimate of the rest from the pace
// so far; in fewer columns than the terminal's `columns` (80 when 0), the
// name shortened in its middle so that both its ends stay, and the estimate
// or the name left out when even that does not fit.
std::string progress_text(int done, int total, const std::string& current_file,
                          std::chrono::steady_clock::duration elapsed, int columns = 0);

// The columns UTF-8 `text` takes on a terminal: one a character.
size_t display_width(const std::string& text);

// A line on a terminal that is written over: each show replaces the last
// text; clear blanks it so that a message can be written in its place.
struct progress_line {
    std::ostream* stream = nullptr;  // null: nothing is shown
    size_t shown_width = 0;          // the columns of the text shown now
};

void show_progress(progress_line& line, const std::string& text);
void clear_progress(progress_line& line);

}  // namespace quillfen
