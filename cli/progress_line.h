#pragma once

// The one-line progress report of a batch on a terminal, rewritten in place.

#include <chrono>
#include <ostream>
#include <string>

// The text of the line: jobs done of the total, the current file, the time so
// far and, once a job is done, an estimate of the rest from the pace so far.
std::string progress_text(int done, int total, const std::string& current_file,
                          std::chrono::steady_clock::duration elapsed);

// A line on a terminal that is written over: each show replaces the last
// text; clear blanks it so that a message can be written in its place.
struct progress_line {
    std::ostream* stream = nullptr;  // null: nothing is shown
    size_t shown_length = 0;
};

void show_progress(progress_line& line, const std::string& text);
void clear_progress(progress_line& line);
