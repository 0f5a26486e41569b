#pragma once

// The compose tool's command line: what it asks for, its parser and its usage text.

#include <optional>
#include <string>
#include <vector>

#include "cli/green_convention.h"
#include "core/blend_options.h"
#include "io/save_format.h"

namespace quillfen {

// The three forms of the command line.
enum class compose_form {
    single,         // BACKGROUND FOREGROUND OUTPUT
    batch,          // --batch LIST
    output_folder,  // --foreground FOREGROUND --output-dir DIR BACKGROUND...
};

// What the compose tool was asked to do.
struct compose_options {
    bool show_help = false;
    bool show_version = false;
    bool verbose = false;
    float level = 1.0f;  // --level (0 to 4), or --position P (0 to 1024) as P / 256
    blend_method method = blend_method::tangent_frame;  // --method
    std::string mask;                                   // --mask FILE; empty for none
    bool tile = false;                                  // --tile
    int detail_repeat = 0;                              // --detail-repeat N (1..64); 0: none
    std::optional<save_format> format;  // from --format, else (single form) OUTPUT's extension
    std::string format_name;            // --format's value, lower case; empty when not given
    std::optional<int> depth;  // --depth: bits a sample of the output, 8 or 16; none: the default
    compose_form form = compose_form::single;
    std::string background;                // the single form's operands
    std::string foreground;                // also --foreground's value
    std::string output;                    // "-" for standard output
    std::string batch_list;                // --batch: a file, or "-" for standard input
    std::string output_folder;             // --output-dir
    std::vector<std::string> backgrounds;  // the output-folder form's operands
    int job_count = 0;                     // --jobs; 0 when not given
    int shard_number = 1;                  // --shard K/N: K, 1..N
    int shard_count = 1;                   // N
    bool update = false;                   // skip jobs whose output is newer than their inputs
    green_convention background_convention = green_convention::opengl;
    green_convention foreground_convention = green_convention::opengl;
    std::optional<green_convention> output_convention;  // the background's when not given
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

// Highest position the tool takes: level 4.
inline constexpr int HIGHEST_TOOL_POSITION = 1024;

// The slider position written as `text` (an integer from 0 to
// HIGHEST_TOOL_POSITION, digits only), or none.
std::optional<int> position_from_text(const std::string& text);

// The message for a position that position_from_text refuses.
std::string position_error(const std::string& text);

// The message for an output name whose extension names no save format.
std::string unknown_output_format_error(const std::string& output);

// The method and options of a run in words, for -v: "method tangent-frame",
// then ", mask FILE", ", tileable maps", ", detail repeat N" as chosen.
std::string describe_blend_choices(const compose_options& options);
// What is wrong with writing `format` at `depth` bits a sample (only PNG files
// hold 16), or "" when nothing is. `output` names the output in the message.
std::string depth_format_error(std::optional<int> depth, save_format format,
                               const std::string& output);

// The bits a sample of a job's output: the `asked` depth when there is one,
// else 16 for a PNG or DDS whose background has 16-bit samples (a DDS file
// holds 8-bit endpoints, its blocks chosen against the 16-bit composite) and
// 8 for the rest.
int output_depth(std::optional<int> asked, save_format format, int background_depth);

// The usage text, ending in a newline.
std::string compose_usage();

}  // namespace quillfen
