#pragma once

#include <optional>
#include <string>
#include <vector>

#include "io/save_format.h"

// What the compose tool was asked to do.
struct compose_options {
    bool show_help = false;
    bool show_version = false;
    bool verbose = false;
    bool level_given = false;           // --level was used instead of --position
    int position = 256;                 // slider position, 0..256
    float level = 1.0f;                 // used when level_given
    std::optional<save_format> format;  // from --format, else from OUTPUT's extension
    std::string background;
    std::string foreground;
    std::string output;  // "-" for standard output
};

struct parsed_arguments {
    compose_options options;
    std::string error;  // empty when the arguments are valid
};

// Parses the arguments after the program name.
parsed_arguments parse_compose_arguments(const std::vector<std::string>& arguments);

// The format for a name's extension (.bmp, .png, .jpg, .jpeg, .tga, any case), if any.
std::optional<save_format> format_from_extension(const std::string& path);

// The format for a --format value (bmp, png, jpg or jpeg, tga, any case), if any.
std::optional<save_format> format_from_name(const std::string& name);

// The OUTPUT operand that stands for standard output.
inline constexpr const char* standard_output_name = "-";

// The usage text, ending in a newline.
std::string compose_usage();
