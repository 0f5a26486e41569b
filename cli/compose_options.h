#pragma once

#include <string>
#include <vector>

// What the compose tool was asked to do.
struct compose_options {
    bool show_help = false;
    bool show_version = false;
    bool verbose = false;
    bool level_given = false;  // --level was used instead of --position
    int position = 256;        // slider position, 0..256
    float level = 1.0f;        // used when level_given
    int format_index = 0;      // 1 BMP, 2 PNG, 3 JPEG, 4 Targa
    std::string background;
    std::string foreground;
    std::string output;
};

struct parsed_arguments {
    compose_options options;
    std::string error;  // empty when the arguments are valid
};

// Parses the arguments after the program name.
parsed_arguments parse_compose_arguments(const std::vector<std::string>& arguments);

// Format index for a name's extension (.bmp, .png, .jpg, .jpeg, .tga, any case), or 0.
int format_from_extension(const std::string& path);

// Format index for a --format value (bmp, png, jpg or jpeg, tga, any case), or 0.
int format_from_name(const std::string& name);

// The usage text, ending in a newline.
std::string compose_usage();
