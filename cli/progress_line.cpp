#include "cli/progress_line.h"

#include <cstdio>

namespace quillfen {

namespace {

constexpr int default_columns = 80;

std::string clock_text(std::chrono::steady_clock::duration duration) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The byte offset where character `count` (counted from 0) of UTF-8 `text` starts.
size_t offset_of_character(const std::string& text, size_t count) {
    size_t offset = 0;
    for (size_t seen = 0; offset < text.size(); ++offset) {
        if (continues_a_character(text[offset])) continue;
        if (seen++ == count) return offset;
    }
    return text.size();
}

// `name` in at most `room` columns: whole when it fits, else its first and
// last characters around "...", so that both of its ends stay in sight.
std::string fitted_name(const std::string& name, size_t room) {
    const size_t length = display_width(name);
    if (length <= room) return name;
    if (room < 3) return "";
    const size_t kept = room - 3;
    const size_t tail = kept / 2 + kept % 2;  // the end tells files apart more often
    const size_t head = kept - tail;
    return name.substr(0, offset_of_character(name, head)) + "..." +
           name.substr(offset_of_character(name, length - tail));
}

}  // namespace

size_t display_width(const std::string& text) {
    size_t width = 0;
    for (char c : text)
        if (!continues_a_character(c)) ++width;
    return width;
}

std::string progress_text(int done, int total, const std::string& current_file,
                          std::chrono::steady_clock::duration elapsed, int columns) {
    // One column short of the terminal's width: a line that reaches its last
    // column makes some terminals wrap, and then the rewriting in place breaks.
    const size_t width = static_cast<size_t>(columns > 1 ? columns - 1 : default_columns - 1);
    const std::string counts = std::to_string(done) + "/" + std::to_string(total) + " jobs";
    const std::string clock = clock_text(elapsed);
    std::string estimate;
    if (done > 0 && done < total)
        estimate = ", about " + clock_text(elapsed / done * (total - done)) + " left";
    const size_t slash = current_file.find_last_of("/\\");
    const std::string name =
        slash == std::string::npos ? current_file : current_file.substr(slash + 1);

    // The name gets what the rest leaves, down to a few characters; then the
    // estimate goes, then the name, then the clock.
    constexpr size_t shortest_name = 8;
    for (const bool with_estimate : {true, false}) {
        const std::string tail = "  " + clock + (with_estimate ? estimate : "");
        const size_t rest = display_width(counts) + display_width(tail);
        if (name.empty() && rest <= width) return counts + tail;
        if (!name.empty() && rest + 2 + std::min(shortest_name, display_width(name)) <= width)
            return counts + "  " + fitted_name(name, width - rest - 2) + tail;
    }
    if (display_width(counts) + 2 + clock.size() <= width) return counts + "  " + clock;
    return counts.substr(0, width);
}

void show_progress(progress_line& line, const std::string& text) {
    if (line.stream == nullptr) return;
    std::string written = "\r" + text;
    const size_t width = display_width(text);
    if (width < line.shown_width) written.append(line.shown_width - width, ' ');
    *line.stream << written << std::flush;
    line.shown_width = width;
}

void clear_progress(progress_line& line) {
    if (line.stream == nullptr || line.shown_width == 0) return;
    *line.stream << "\r" << std::string(line.shown_width, ' ') << "\r" << std::flush;
    line.shown_width = 0;
}

}  // namespace quillfen
