#include "cli/compose_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

enum class option_kind { help, version, verbose, position, level, format };

struct option_entry {
    std::string_view long_name;
    std::string_view short_name;
    bool takes_value;
    option_kind kind;
    std::string_view help;
};

constexpr option_entry option_table[] = {
    {"--position", "-p", true, option_kind::position,
     "slider position 0 to 256; the level is P / 256 (default 256)"},
    {"--level", "-l", true, option_kind::level, "blend level, a decimal number from 0 to 1"},
    {"--format", "-f", true, option_kind::format,
     "bmp, png, jpg or tga; default: from OUTPUT's extension"},
    {"--verbose", "-v", false, option_kind::verbose, "print image sizes and the time taken"},
    {"--help", "-h", false, option_kind::help, "print this help and exit"},
    {"--version", "", false, option_kind::version, "print the version and exit"},
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const option_entry* find_option(std::string_view name) {
    for (const option_entry& entry : option_table)
        if (name == entry.long_name || (!entry.short_name.empty() && name == entry.short_name))
            return &entry;
    return nullptr;
}

bool parse_position(const std::string& text, int& position) {
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 256) return false;
    position = value;
    return true;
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

std::string compose_usage() {
    std::string text =
        "usage: quillfen-compose [--position P | --level L] [--format bmp|png|jpg|tga] [-v]\n"
        "                        BACKGROUND FOREGROUND OUTPUT\n"
        "\n"
        "Lays the detail normal map FOREGROUND onto the base normal map BACKGROUND and\n"
        "writes the composite, at BACKGROUND's size, to OUTPUT ('-' for standard output,\n"
        "with --format).\n"
        "\n"
        "options:\n";
    for (const option_entry& entry : option_table) {
        std::string names = "  ";
        if (!entry.short_name.empty()) names += std::string(entry.short_name) + ", ";
        names += std::string(entry.long_name);
        if (entry.takes_value)
            names += entry.kind == option_kind::position ? " P"
                     : entry.kind == option_kind::level  ? " L"
                                                         : " FORMAT";
        if (names.size() < 24)
            names.resize(24, ' ');
        else
            names += "  ";
        text += names + std::string(entry.help) + "\n";
    }
    text +=
        "\n"
        "exit status: 0 on success, 1 when a file cannot be read or written, 2 for bad arguments\n";
    return text;
}

parsed_arguments parse_compose_arguments(const std::vector<std::string>& arguments) {
    parsed_arguments result;
    compose_options& options = result.options;
    std::vector<std::string> operands;
    bool position_given = false;
    bool options_ended = false;

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        std::string name = argument;
        std::string value;
        bool value_inline = false;
        if (const size_t equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            value_inline = true;
        }
        const option_entry* entry = find_option(name);
        if (entry == nullptr) {
            result.error = "unknown option '" + argument + "'";
            return result;
        }
        if (entry->takes_value && !value_inline) {
            if (i + 1 >= arguments.size()) {
                result.error = "option '" + name + "' needs a value";
                return result;
            }
            value = arguments[++i];
        } else if (!entry->takes_value && value_inline) {
            result.error = "option '" + name + "' takes no value";
            return result;
        }
        switch (entry->kind) {
            case option_kind::help:
                options.show_help = true;
                break;
            case option_kind::version:
                options.show_version = true;
                break;
            case option_kind::verbose:
                options.verbose = true;
                break;
            case option_kind::position:
                if (!parse_position(value, options.position)) {
                    result.error =
                        "the position must be an integer from 0 to 256, not '" + value + "'";
                    return result;
                }
                position_given = true;
                break;
            case option_kind::level:
                if (!parse_level(value, options.level)) {
                    result.error = "the level must be a number from 0 to 1, not '" + value + "'";
                    return result;
                }
                options.level_given = true;
                break;
            case option_kind::format:
                options.format = format_from_name(value);
                if (!options.format) {
                    result.error = "unknown format '" + value + "' (use bmp, png, jpg or tga)";
                    return result;
                }
                break;
        }
    }
    if (options.show_help || options.show_version) return result;
    if (position_given && options.level_given) {
        result.error = "give either --position or --level, not both";
        return result;
    }
    if (operands.size() != 3) {
        result.error = operands.size() < 3 ? "missing operands: BACKGROUND FOREGROUND OUTPUT"
                                           : "too many operands";
        return result;
    }
    options.background = operands[0];
    options.foreground = operands[1];
    options.output = operands[2];
    if (!options.format && options.output == standard_output_name) {
        result.error = "writing to standard output ('-') needs --format";
        return result;
    }
    if (!options.format) {
        options.format = format_from_extension(options.output);
        if (!options.format) {
            result.error = "cannot tell the format from '" + options.output +
                           "': use --format or a .bmp, .png, .jpg, .jpeg or .tga name";
            return result;
        }
    }
    return result;
}
