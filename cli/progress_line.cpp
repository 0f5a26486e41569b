#include "cli/progress_line.h"

#include <cstdio>

namespace {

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

// The last path element of `path`, cut to at most `longest` bytes on a
// character boundary, so that the line fits a terminal.
std::string short_name(const std::string& path, size_t longest) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() <= longest) return name;
    size_t cut = longest - 3;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    return name.substr(0, cut) + "...";
}

}  // namespace

std::string progress_text(int done, int total, const std::string& current_file,
                          std::chrono::steady_clock::duration elapsed) {
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " jobs";
    if (!current_file.empty()) text += "  " + short_name(current_file, 32);
    text += "  " + clock_text(elapsed);
    if (done > 0 && done < total)
        text += ", about " + clock_text(elapsed / done * (total - done)) + " left";
    return text;
}

void show_progress(progress_line& line, const std::string& text) {
    if (line.stream == nullptr) return;
    std::string written = "\r" + text;
    if (text.size() < line.shown_length) written.append(line.shown_length - text.size(), ' ');
    *line.stream << written << std::flush;
    line.shown_length = text.size();
}

void clear_progress(progress_line& line) {
    if (line.stream == nullptr || line.shown_length == 0) return;
    *line.stream << "\r" << std::string(line.shown_length, ' ') << "\r" << std::flush;
    line.shown_length = 0;
}
