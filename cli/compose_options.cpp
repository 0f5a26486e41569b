#include "cli/compose_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

enum class option_kind {
    position,
    level,
    format,
    batch,
    foreground,
    output_folder,
    jobs,
    shard,
    update,
    background_convention,
    foreground_convention,
    output_convention,
    verbose,
    help,
    version,
};

struct option_entry {
    std::string_view long_name;
    std::string_view short_name;
    std::string_view value_name;  // empty for an option that takes no value
    option_kind kind;
    std::string_view help;  // lines after the first are indented under it
};

constexpr option_entry option_table[] = {
    {"--position", "-p", "P", option_kind::position,
     "slider position 0 to 256; the level is P / 256\n(default 256)"},
    {"--level", "-l", "L", option_kind::level, "blend level, a decimal number from 0 to 1"},
    {"--format", "-f", "FORMAT", option_kind::format,
     "bmp, png, jpg or tga; default: from OUTPUT's\nextension"},
    {"--batch", "", "LIST", option_kind::batch,
     "run the jobs of LIST, a UTF-8 text file ('-':\n"
     "standard input), one a line: BACKGROUND,\n"
     "FOREGROUND, OUTPUT and optionally POSITION,\n"
     "separated by tabs; blank lines and lines starting\n"
     "with # are skipped; relative paths are relative\n"
     "to LIST's folder"},
    {"--foreground", "", "FOREGROUND", option_kind::foreground,
     "with --output-dir: lay FOREGROUND onto every\nBACKGROUND"},
    {"--output-dir", "", "DIR", option_kind::output_folder,
     "write DIR/<BACKGROUND's name>.<extension>, the\n"
     "extension --format's, else BACKGROUND's own"},
    {"--jobs", "-j", "N", option_kind::jobs,
     "run up to N jobs at once, sharing the cores\n"
     "between them; default: one for each core the\n"
     "tool may run on, but no more than the available\n"
     "memory divided by the largest job's estimate (32\n"
     "bytes a background pixel and 4 a foreground\n"
     "pixel), and at least one"},
    {"--shard", "", "K/N", option_kind::shard,
     "run only the jobs whose index, counted from 0,\n"
     "leaves K - 1 when divided by N"},
    {"--update", "", "", option_kind::update,
     "skip a job whose OUTPUT is newer than both its\ninputs"},
    {"--background-convention", "", "C", option_kind::background_convention,
     "BACKGROUND's green: opengl (up, the default) or\ndirectx (down)"},
    {"--foreground-convention", "", "C", option_kind::foreground_convention,
     "FOREGROUND's green: opengl (the default) or\ndirectx"},
    {"--output-convention", "", "C", option_kind::output_convention,
     "OUTPUT's green: opengl or directx; default:\nBACKGROUND's"},
    {"--verbose", "-v", "", option_kind::verbose,
     "print image sizes and the time taken; after a\nbatch, how many jobs were composed"},
    {"--help", "-h", "", option_kind::help, "print this help and exit"},
    {"--version", "", "", option_kind::version, "print the version and exit"},
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool parse_level(const std::string& text, float& level) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'e' && c != 'E' &&
            c != '+' && c != '-')
            return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value)) return false;
    if (value < 0.0 || value > 1.0) return false;
    level = static_cast<float>(value);
    return true;
}

// A whole number from `lowest` to `highest`, digits only.
std::optional<int> whole_number(std::string_view text, int lowest, int highest) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

constexpr int most_jobs = 1024;
constexpr int most_shards = 1000000;

// What the parser collects, as text, before the values are checked.
struct raw_arguments {
    std::string values[static_cast<int>(option_kind::version) + 1];
    bool given[static_cast<int>(option_kind::version) + 1] = {};
    std::vector<std::string> operands;
};

// CLI11 reads "--name=" as "--name" followed by the next argument; the tool
// has always read it as an empty value, which is then refused as such.
std::vector<std::string> split_empty_inline_values(const std::vector<std::string>& arguments) {
    std::vector<std::string> split;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        if (argument == "--") options_ended = true;
        if (!options_ended && argument.size() > 3 && argument.rfind("--", 0) == 0 &&
            argument.back() == '=' && argument.find('=') == argument.size() - 1) {
            split.push_back(argument.substr(0, argument.size() - 1));
            split.emplace_back();
        } else {
            split.push_back(argument);
        }
    }
    return split;
}

// The tool's own words for what CLI11 refuses. An option left without a value
// is named as it was typed, which is the last argument.
std::string describe_parse_error(const CLI::ParseError& error,
                                 const std::vector<std::string>& arguments) {
    const std::string message = error.what();
    if (message.find("disallowed flag override") != std::string::npos) {
        const std::string name = message.substr(0, message.find(' '));
        return "option '--" + name + "' takes no value";
    }
    if (message.find("required") != std::string::npos &&
        message.find("missing") != std::string::npos) {
        std::string name = message.substr(0, message.find(':'));
        for (const option_entry& entry : option_table)
            if (entry.long_name == name && !entry.short_name.empty() && !arguments.empty() &&
                arguments.back() == entry.short_name)
                name = entry.short_name;
        return "option '" + name + "' needs a value";
    }
    return message;
}

// Runs CLI11 over the arguments; returns an error message, or "" when the
// arguments have the right shape.
std::string collect(const std::vector<std::string>& arguments, raw_arguments& raw) {
    CLI::App app;
    app.set_help_flag();
    app.allow_extras();
    // "/name" is a path here, never an option, on Windows as elsewhere.
    app.allow_windows_style_options(false);
    for (const option_entry& entry : option_table) {
        std::string names = std::string(entry.long_name);
        if (!entry.short_name.empty()) names = std::string(entry.short_name) + "," + names;
        const int index = static_cast<int>(entry.kind);
        bool& given = raw.given[index];
        if (entry.value_name.empty()) {
            app.add_flag_callback(names, [&given] { given = true; })->disable_flag_override();
        } else {
            app.add_option_function<std::string>(names,
                                                 [&raw, index](const std::string& value) {
                                                     raw.values[index] = value;
                                                     raw.given[index] = true;
                                                 })
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
    app.add_option("operands", raw.operands);

    std::vector<std::string> reversed = split_empty_inline_values(arguments);
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return describe_parse_error(error, arguments);
    }
    for (const std::string& extra : app.remaining())
        if (extra != "--") return "unknown option '" + extra + "'";
    // CLI11 takes "---name" for an operand; before "--" every argument that
    // starts with '-' (other than "-" itself) is an option.
    const auto options_end = std::find(arguments.begin(), arguments.end(), "--");
    const size_t operands_after_end =
        options_end == arguments.end() ? 0 : static_cast<size_t>(arguments.end() - options_end - 1);
    for (size_t i = 0; i + operands_after_end < raw.operands.size(); ++i)
        if (raw.operands[i].size() > 1 && raw.operands[i][0] == '-')
            return "unknown option '" + raw.operands[i] + "'";
    return "";
}

// What is wrong with a single form of other than three operands.
std::string operand_count_error(const std::vector<std::string>& operands) {
    switch (operands.size()) {
        case 0:
            return "missing operands: BACKGROUND FOREGROUND OUTPUT";
        case 1:
            return "missing operands: FOREGROUND and OUTPUT after the background '" + operands[0] +
                   "'";
        case 2:
            return "missing operand: OUTPUT after the background '" + operands[0] +
                   "' and the foreground '" + operands[1] + "'";
        default:
            return "too many operands: " + std::to_string(operands.size()) +
                   " given, BACKGROUND FOREGROUND OUTPUT expected (for many jobs: --batch LIST, "
                   "or --foreground FOREGROUND --output-dir DIR BACKGROUND...)";
    }
}

bool convention_from(const raw_arguments& raw, option_kind kind, const char* whose,
                     green_convention& convention, std::string& error) {
    const int index = static_cast<int>(kind);
    if (!raw.given[index]) return true;
    const std::optional<green_convention> named = green_convention_from_name(raw.values[index]);
    if (!named) {
        error = std::string("the ") + whose + " convention must be opengl or directx, not '" +
                raw.values[index] + "'";
        return false;
    }
    convention = *named;
    return true;
}

}  // namespace

std::optional<save_format> format_from_name(const std::string& name) {
    const std::string key = lower(name);
    if (key == "bmp") return save_format::bmp;
    if (key == "png") return save_format::png;
    if (key == "jpg" || key == "jpeg") return save_format::jpeg;
    if (key == "tga") return save_format::targa;
    return std::nullopt;
}

std::optional<save_format> format_from_extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    return format_from_name(path.substr(dot + 1));
}

std::optional<int> position_from_text(const std::string& text) {
    if (text.size() > 3) return std::nullopt;
    return whole_number(text, 0, 256);
}

std::string position_error(const std::string& text) {
    return "the position must be an integer from 0 to 256, not '" + text + "'";
}

std::string unknown_output_format_error(const std::string& output) {
    return "cannot tell the format from '" + output +
           "': use --format or a .bmp, .png, .jpg, .jpeg or .tga name";
}

std::string compose_usage() {
    std::string text =
        "usage: quillfen-compose [OPTIONS] BACKGROUND FOREGROUND OUTPUT\n"
        "       quillfen-compose [OPTIONS] --batch LIST\n"
        "       quillfen-compose [OPTIONS] --foreground FOREGROUND --output-dir DIR\n"
        "                        BACKGROUND...\n"
        "\n"
        "Lays the detail normal map FOREGROUND onto the base normal map BACKGROUND and\n"
        "writes the composite, at BACKGROUND's size, to OUTPUT ('-' for standard output,\n"
        "with --format): once, for every line of LIST, or for every BACKGROUND into DIR.\n"
        "A failed job is reported and the others go on; on a terminal a progress line is\n"
        "shown. Ctrl+C or SIGTERM starts no new job and lets the running ones finish.\n"
        "\n"
        "options:\n";
    constexpr size_t help_column = 29;
    for (const option_entry& entry : option_table) {
        std::string names = "  ";
        if (!entry.short_name.empty()) names += std::string(entry.short_name) + ", ";
        names += std::string(entry.long_name);
        if (!entry.value_name.empty()) names += " " + std::string(entry.value_name);
        if (names.size() < help_column)
            names.resize(help_column, ' ');
        else
            names += "  ";
        std::string help(entry.help);
        for (size_t line_end; (line_end = help.find('\n')) != std::string::npos;) {
            names += help.substr(0, line_end + 1) + std::string(help_column, ' ');
            help.erase(0, line_end + 1);
        }
        text += names + help + "\n";
    }
    text +=
        "\n"
        "exit status: 0 on success, 1 when a file cannot be read or written (in a batch:\n"
        "when a job failed or the run was stopped), 2 for bad arguments or a bad LIST\n";
    return text;
}

parsed_arguments parse_compose_arguments(const std::vector<std::string>& arguments) {
    parsed_arguments result;
    compose_options& options = result.options;
    std::string& error = result.error;
    raw_arguments raw;
    error = collect(arguments, raw);
    if (!error.empty()) return result;
    auto given = [&raw](option_kind kind) { return raw.given[static_cast<int>(kind)]; };
    auto value = [&raw](option_kind kind) { return raw.values[static_cast<int>(kind)]; };

    options.show_help = given(option_kind::help);
    options.show_version = given(option_kind::version);
    options.verbose = given(option_kind::verbose);
    options.update = given(option_kind::update);
    if (options.show_help || options.show_version) return result;

    if (given(option_kind::position)) {
        const std::optional<int> position = position_from_text(value(option_kind::position));
        if (!position) {
            error = position_error(value(option_kind::position));
            return result;
        }
        options.position = *position;
    }
    if (given(option_kind::level)) {
        if (!parse_level(value(option_kind::level), options.level)) {
            error =
                "the level must be a number from 0 to 1, not '" + value(option_kind::level) + "'";
            return result;
        }
        options.level_given = true;
    }
    if (given(option_kind::format)) {
        options.format = format_from_name(value(option_kind::format));
        if (!options.format) {
            error =
                "unknown format '" + value(option_kind::format) + "' (use bmp, png, jpg or tga)";
            return result;
        }
        options.format_name = lower(value(option_kind::format));
    }
    if (given(option_kind::jobs)) {
        const std::optional<int> jobs = whole_number(value(option_kind::jobs), 1, most_jobs);
        if (!jobs) {
            error = "the number of jobs must be a whole number from 1 to " +
                    std::to_string(most_jobs) + ", not '" + value(option_kind::jobs) + "'";
            return result;
        }
        options.job_count = *jobs;
    }
    if (given(option_kind::shard)) {
        const std::string text = value(option_kind::shard);
        const size_t slash = text.find('/');
        const std::optional<int> count = slash == std::string::npos
                                             ? std::nullopt
                                             : whole_number(text.substr(slash + 1), 1, most_shards);
        const std::optional<int> number =
            count ? whole_number(text.substr(0, slash), 1, *count) : std::nullopt;
        if (!number) {
            error = "the shard must be K/N with 1 <= K <= N, not '" + text + "'";
            return result;
        }
        options.shard_number = *number;
        options.shard_count = *count;
    }
    if (!convention_from(raw, option_kind::background_convention, "background",
                         options.background_convention, error) ||
        !convention_from(raw, option_kind::foreground_convention, "foreground",
                         options.foreground_convention, error))
        return result;
    if (given(option_kind::output_convention)) {
        green_convention output = green_convention::opengl;
        if (!convention_from(raw, option_kind::output_convention, "output", output, error))
            return result;
        options.output_convention = output;
    }
    if (given(option_kind::position) && options.level_given) {
        error = "give either --position or --level, not both";
        return result;
    }

    const std::vector<std::string>& operands = raw.operands;
    const bool batch = given(option_kind::batch);
    const bool folder = given(option_kind::output_folder);
    const bool foreground = given(option_kind::foreground);
    if (batch && (folder || foreground)) {
        error = "give either --batch or --foreground with --output-dir, not both";
        return result;
    }
    if (batch) {
        if (!operands.empty()) {
            error = "too many operands: with --batch the jobs come from LIST";
            return result;
        }
        options.form = compose_form::batch;
        options.batch_list = value(option_kind::batch);
        if (options.batch_list.empty())
            error = "the --batch list needs a name ('-' for standard input)";
        return result;
    }
    if (folder != foreground) {
        error = folder ? "--output-dir needs --foreground FOREGROUND"
                       : "--foreground needs --output-dir DIR";
        return result;
    }
    if (folder) {
        options.form = compose_form::output_folder;
        options.foreground = value(option_kind::foreground);
        options.output_folder = value(option_kind::output_folder);
        options.backgrounds = operands;
        if (options.foreground.empty() || options.output_folder.empty())
            error = "--foreground and --output-dir need names";
        else if (operands.empty())
            error = "missing operands: BACKGROUND... (the maps that FOREGROUND is laid onto)";
        return result;
    }
    if (operands.size() != 3) {
        error = operand_count_error(operands);
        return result;
    }
    options.background = operands[0];
    options.foreground = operands[1];
    options.output = operands[2];
    if (!options.format && options.output == standard_output_name) {
        error = "writing to standard output ('-') needs --format";
        return result;
    }
    if (!options.format) {
        options.format = format_from_extension(options.output);
        if (!options.format) {
            error = unknown_output_format_error(options.output);
            return result;
        }
    }
    return result;
}
