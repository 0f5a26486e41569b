/*
 * Turns the tool's argument list into a checked compose_options or an error message, and builds
 * the help text from the same option definitions. CLI11 writes some values straight into
 * compose_options and the rest into bound_values, running the validators below as it parses.
 * take_values then converts the bound texts to their own types, and settle_form works out which
 * form was meant and checks what depends on several options at once. That order matters, because
 * settle_form reads the format and depth that take_values sets. The public helpers after the
 * parser apply the same rules on formats, positions and depths to a single value.
 */
#include "cli/compose_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/composition.h"

namespace quillfen {

namespace {

constexpr int most_jobs = 1024;
// Seven digits, within the nine that whole_number accepts; a limit above 999999999 could not be
// reached through it.
constexpr int most_shards = 1000000;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a non-ASCII byte has where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A whole number from `lowest` to `highest`, digits only.
std::optional<int> whole_number(std::string_view text, int lowest, int highest) {
    // Nine digits at most keep the value at or below 999999999, so the sum in the loop cannot
    // overflow a 32-bit int. Leading zeros count towards the nine: "0000000001" is refused for its
    // length.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "407" goes 4, 40, 407.
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// Highest level the tool takes.
constexpr double highest_level = 4.0;

// A level written as a decimal number from 0 to 4, read as the nearest double
// and then the nearest float.
std::optional<float> level_from_text(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtod alone would take more than a plain decimal: leading spaces, hexadecimal such as
    // "0x1p1", "inf" and "nan". This filter refuses them first; the order of the characters it
    // lets through is left to strtod.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'e' && c != 'E' &&
            c != '+' && c != '-')
            return std::nullopt;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer catches text that is only partly a number: "1.5e" stops after "1.5" and
    // "1-2" after "1". errno catches a number too large for a double, such as "1e999".
    if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value))
        return std::nullopt;
    // The range is tested on the double, before narrowing: 4.0000000001 is refused here, although
    // as a float it would round to exactly 4. Both ends are allowed.
    if (value < 0.0 || value > highest_level) return std::nullopt;
    return static_cast<float>(value);
}

// K counts from 1. The default 1/1 stands for the whole run, since every index leaves 0 when
// divided by 1.
struct shard_choice {
    int number = 1;
    int count = 1;
};

// "K/N" with 1 <= K <= N.
std::optional<shard_choice> shard_from_text(const std::string& text) {
    // The first slash splits the text. A second one ends up in the count, so "1/2/3" is refused
    // because "2/3" is not all digits.
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    // The count is read first because it is the upper limit for K: in "3/2" the count is 2, and 3
    // then falls outside 1 to 2. A half left empty, as in "/4", is refused by whole_number.
    const std::optional<int> count = whole_number(text.substr(slash + 1), 1, most_shards);
    if (!count) return std::nullopt;
    const std::optional<int> number = whole_number(text.substr(0, slash), 1, *count);
    if (!number) return std::nullopt;
    return shard_choice{*number, *count};
}

// Digits only, as a whole number is written here; leading zeros are dropped,
// so that the number is read as decimal (never octal) by the range check after.
CLI::Validator decimal_digits() {
    // CLI11 passes the text by reference and takes an empty return as acceptance, so a validator
    // can rewrite the value as well as judge it. The rewritten text is what later validators and
    // the conversion to int see.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const std::string refusal = "must be a whole number in digits, not '" + text + "'";
            if (text.empty()) return refusal;
            for (char c : text)
                if (c < '0' || c > '9') return refusal;
            // The last character is kept whatever it is. "007" erases two characters and leaves
            // "7"; in "000" nothing but zeros is found, so the minimum falls back to size - 1 = 2
            // and "0" remains. The subtraction cannot wrap, as empty text has already been
            // refused.
            text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
            return "";
        },
        "");
}

// Only judges the text and leaves it unchanged. take_values calls level_from_text again on the
// same text and dereferences the result without a test, so both places must keep using the same
// function.
CLI::Validator level_check() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return level_from_text(text)
                       ? ""
                       : "must be a decimal number from 0 to 4, not '" + text + "'";
        },
        "");
}

// Gives take_values the same guarantee for the shard text: whatever passes here can be read again
// by shard_from_text.
CLI::Validator shard_check() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return shard_from_text(text) ? "" : "must be K/N with 1 <= K <= N, not '" + text + "'";
        },
        "");
}

// The help's first lines: the three forms and what the tool does. CLI11's
// formatter lays out the options under them.
class compose_formatter : public CLI::Formatter {
public:
    // Width of the column that holds the option names. The descriptions carry their own line
    // breaks, so widening it pushes their right edge out by as much.
    compose_formatter() { column_width(29); }
    // Replaces the usage CLI11 would generate from the options. The text is fixed, program name
    // included, so a change to the forms in settle_form has to be repeated here by hand.
    std::string make_usage(const CLI::App*, std::string) const override {
        return "usage: quillfen-compose [OPTIONS] BACKGROUND FOREGROUND OUTPUT\n"
               "       quillfen-compose [OPTIONS] --batch LIST\n"
               "       quillfen-compose [OPTIONS] --foreground FOREGROUND --output-dir DIR\n"
               "                        BACKGROUND...\n"
               "\n"
               "Lays the detail normal map FOREGROUND onto the base normal map BACKGROUND and\n"
               "writes the composite, at BACKGROUND's size, to OUTPUT ('-' for standard output,\n"
               "with --format): once, for every line of LIST, or for every BACKGROUND into DIR.\n"
               "A failed job is reported and the others go on; on a terminal a progress line is\n"
               "shown. Ctrl+C or SIGTERM starts no new job and lets the running ones finish.\n";
    }
};

// What the options are bound to before the form is checked: the values that
// are turned into the options' own types at the edge.
struct bound_values {
    // In the order given; what each one means depends on the form, which is known only after
    // parsing.
    std::vector<std::string> operands;
    // 256 is level 1, but this default is not what sets it: take_values reads the position only
    // when the option was given, and otherwise compose_options keeps its own level.
    int position = 256;
    std::string level;
    std::string shard;
    std::string background_convention;
    std::string foreground_convention;
    std::string output_convention;
    std::string method;
    std::string depth;
    // The App owns the options these point to, so they are valid only while it lives. They serve
    // to tell a given option from an absent one through count(). define_command_line must have run
    // before take_values or settle_form uses them.
    CLI::Option* position_option = nullptr;
    CLI::Option* level_option = nullptr;
    CLI::Option* shard_option = nullptr;
    CLI::Option* batch_option = nullptr;
    CLI::Option* foreground_option = nullptr;
    CLI::Option* folder_option = nullptr;
    CLI::Option* output_convention_option = nullptr;
    CLI::Option* depth_option = nullptr;
};

void add_level_and_format(CLI::App& app, compose_options& options, bound_values& bound) {
    // CLI11 puts a transform ahead of the checks, so the range is tested on the trimmed digits:
    // "0384" becomes "384", is in range and makes level 1.5.
    bound.position_option = app.add_option("-p,--position", bound.position,
                                           "slider position 0 to 1024; the level is P / 256\n"
                                           "(default 256; above 256, more than the detail)")
                                ->option_text("P")
                                ->type_name("P")
                                ->transform(decimal_digits())
                                ->check(CLI::Range(0, HIGHEST_TOOL_POSITION).description(""));
    bound.level_option =
        app.add_option("-l,--level", bound.level, "blend level, a decimal number from 0 to 4")
            ->option_text("L")
            ->type_name("L")
            ->check(level_check());
    // Without this, giving both would be accepted and the level would silently win, since
    // take_values applies it second.
    bound.position_option->excludes(bound.level_option);
    // IsMember used as a transform replaces the value with the list's own spelling, so "PNG" is
    // stored as "png". That is why format_name is lower case when it appears in messages.
    app.add_option("-f,--format", options.format_name,
                   "bmp, png, jpg, tga or dds; default: from\nOUTPUT's extension")
        ->option_text("FORMAT")
        ->type_name("FORMAT")
        ->transform(CLI::IsMember({"bmp", "png", "jpg", "jpeg", "tga", "dds"}, CLI::ignore_case)
                        .description(""));
    bound.depth_option = app.add_option("--depth", bound.depth,
                                        "bits a sample of OUTPUT: 8, or 16 (PNG only);\n"
                                        "default: 16 for a PNG or DDS of a 16-bit\n"
                                        "BACKGROUND, else 8")
                             ->option_text("D")
                             ->type_name("D")
                             ->check(CLI::IsMember({"8", "16"}).description(""));
}

void add_blend_choices(CLI::App& app, compose_options& options, bound_values& bound) {
    std::vector<std::string> names;
    // A method added to all_blend_methods is accepted here at once, but the help text below names
    // the methods by hand and needs its own edit.
    for (const blend_method method : all_blend_methods)
        names.emplace_back(blend_method_name(method));
    app.add_option("-m,--method", bound.method,
                   "how the detail is laid on: tangent-frame (the\n"
                   "default), reoriented, whiteout, udn or\n"
                   "partial-derivative")
        ->option_text("M")
        ->type_name("M")
        ->transform(CLI::IsMember(names, CLI::ignore_case).description(""));
    app.add_option("--mask", options.mask,
                   "strength per pixel: FILE's first channel, 0 (none)\n"
                   "to 255 (the level), resampled to BACKGROUND's size")
        ->option_text("FILE")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // An empty mask name means no mask everywhere else, so an empty value would
                // otherwise drop the request without a word.
                return text.empty() ? "needs a file name" : "";
            },
            ""));
    app.add_flag("--tile", options.tile,
                 "tileable maps: every resampling wraps around the\n"
                 "edges, so the composite tiles too");
    // The range starts at 1, which keeps 0 free to mean that no repeat was asked for.
    app.add_option("--detail-repeat", options.detail_repeat,
                   "lay FOREGROUND N times across BACKGROUND, 1 to 64,\n"
                   "keeping its proportions, instead of stretching it")
        ->option_text("N")
        ->type_name("N")
        ->transform(decimal_digits())
        ->check(CLI::Range(1, static_cast<int>(DETAIL_REPEAT_MAX)).description(""));
}

void add_forms(CLI::App& app, compose_options& options, bound_values& bound) {
    bound.batch_option = app.add_option("--batch", options.batch_list,
                                        "run the jobs of LIST, a UTF-8 text file ('-':\n"
                                        "standard input), one a line: BACKGROUND,\n"
                                        "FOREGROUND, OUTPUT and optionally POSITION ('-':\n"
                                        "the command line's) and MASK, separated by tabs;\n"
                                        "blank lines and lines starting with # are\n"
                                        "skipped; relative paths are relative to LIST's\n"
                                        "folder")
                             ->option_text("LIST")
                             ->type_name("LIST");
    bound.foreground_option =
        app.add_option("--foreground", options.foreground,
                       "with --output-dir: lay FOREGROUND onto every\nBACKGROUND")
            ->option_text("FOREGROUND")
            ->type_name("FOREGROUND");
    bound.folder_option = app.add_option("--output-dir", options.output_folder,
                                         "write DIR/<BACKGROUND's name>.<extension>, the\n"
                                         "extension --format's, else BACKGROUND's own")
                              ->option_text("DIR")
                              ->type_name("DIR");
    bound.batch_option->excludes(bound.foreground_option)->excludes(bound.folder_option);
    // Needed in both directions: either option alone is an error, so settle_form can recognise the
    // output-folder form by testing --output-dir only.
    bound.foreground_option->needs(bound.folder_option);
    bound.folder_option->needs(bound.foreground_option);
}

void add_run_settings(CLI::App& app, compose_options& options, bound_values& bound) {
    // As with the repeat, 0 cannot be asked for and so stays the mark of an option not given.
    app.add_option("-j,--jobs", options.job_count,
                   "run up to N jobs at once, sharing the cores\n"
                   "between them; default: one for each core the\n"
                   "tool may run on, but no more than the available\n"
                   "memory divided by the largest job's estimate (32\n"
                   "bytes a background pixel and 4 a foreground\n"
                   "pixel, twice that for 16-bit maps), and at least\n"
                   "one")
        ->option_text("N")
        ->type_name("N")
        ->transform(decimal_digits())
        ->check(CLI::Range(1, most_jobs).description(""));
    // For example, 2/3 runs the jobs with index 1, 4, 7 and so on, each leaving K - 1 = 1 when
    // divided by 3.
    bound.shard_option = app.add_option("--shard", bound.shard,
                                        "run only the jobs whose index, counted from 0,\n"
                                        "leaves K - 1 when divided by N")
                             ->option_text("K/N")
                             ->type_name("K/N")
                             ->check(shard_check());
    app.add_flag("--update", options.update,
                 "skip a job whose OUTPUT is newer than both its\ninputs");
}

void add_conventions(CLI::App& app, bound_values& bound) {
    // Makes a fresh validator for each of the three options. As a transform it also settles the
    // case, so "OpenGL" reaches take_values as "opengl".
    const auto convention = [] {
        return CLI::IsMember({"opengl", "directx"}, CLI::ignore_case).description("");
    };
    app.add_option("--background-convention", bound.background_convention,
                   "BACKGROUND's green: opengl (up, the default) or\ndirectx (down)")
        ->option_text("C")
        ->type_name("C")
        ->transform(convention());
    app.add_option("--foreground-convention", bound.foreground_convention,
                   "FOREGROUND's green: opengl (the default) or\ndirectx")
        ->option_text("C")
        ->type_name("C")
        ->transform(convention());
    // The only convention whose option is kept: when it is absent the output follows BACKGROUND,
    // which a default name could not express.
    bound.output_convention_option =
        app.add_option("--output-convention", bound.output_convention,
                       "OUTPUT's green: opengl or directx; default:\nBACKGROUND's")
            ->option_text("C")
            ->type_name("C")
            ->transform(convention());
}

// The command line's parser: options bound to `options` and `bound`, its help
// laid out by CLI11's formatter.
void define_command_line(CLI::App& app, compose_options& options, bound_values& bound) {
    app.formatter(std::make_shared<compose_formatter>());
    app.footer(
        "exit status: 0 on success, 1 when a file cannot be read or written (in a batch:\n"
        "when a job failed or the run was stopped), 2 for bad arguments or a bad LIST");
    // "/name" is a path here, never an option, on Windows as elsewhere.
    app.allow_windows_style_options(false);
    // An option given twice takes its last value; a flag takes no value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.option_defaults()->disable_flag_override();
    app.option_defaults()->group("options");
    app.set_help_flag("-h,--help", "print this help and exit");
    // The version text can stay empty because parse_compose_arguments catches the exception that
    // would carry it and only sets show_version.
    app.set_version_flag("--version", "", "print the version and exit");
    add_level_and_format(app, options, bound);
    add_blend_choices(app, options, bound);
    add_forms(app, options, bound);
    add_run_settings(app, options, bound);
    add_conventions(app, bound);
    app.add_flag("-v,--verbose", options.verbose,
                 "print the method and options, image sizes and\n"
                 "the time taken; after a batch, how many jobs\nwere composed");
    // The operands are named by the usage lines, not listed with the options.
    app.add_option("operands", bound.operands)->group("");
}

// What is wrong with a single form of other than three operands.
std::string operand_count_error(const std::vector<std::string>& operands) {
    // settle_form calls this only when the number is not three. Three operands would land in the
    // default case and be reported as too many.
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

// Turns the values CLI11 has checked into the options' own types.
void take_values(const bound_values& bound, compose_options& options) {
    // At most one of these two lines applies, as the options exclude each other; with neither, the
    // level keeps its default of 1.
    if (bound.position_option->count() > 0) options.level = level_from_position(bound.position);
    if (bound.level_option->count() > 0) options.level = *level_from_text(bound.level);
    if (!bound.method.empty())
        options.method =
            blend_method_named(lower(bound.method)).value_or(blend_method::tangent_frame);
    if (!options.format_name.empty()) options.format = format_from_name(options.format_name);
    if (bound.depth_option->count() > 0) options.depth = bound.depth == "16" ? 16 : 8;
    if (bound.shard_option->count() > 0) {
        // The dereference relies on shard_check having accepted this same text during parsing.
        const shard_choice shard = *shard_from_text(bound.shard);
        options.shard_number = shard.number;
        options.shard_count = shard.count;
    }
    const auto convention = [](const std::string& name) {
        return green_convention_from_name(name).value_or(green_convention::opengl);
    };
    options.background_convention = convention(bound.background_convention);
    options.foreground_convention = convention(bound.foreground_convention);
    if (bound.output_convention_option->count() > 0)
        options.output_convention = convention(bound.output_convention);
}

// The form the options and operands make, and what is wrong with it if anything.
std::string settle_form(const bound_values& bound, compose_options& options) {
    const std::vector<std::string>& operands = bound.operands;
    // Returns "" when the form is sound. The form is chosen by whether an option was given, not by
    // its text, so an empty --batch name still counts as a batch and gets its own message below.
    if (bound.batch_option->count() > 0) {
        options.form = compose_form::batch;
        if (!operands.empty()) return "too many operands: with --batch the jobs come from LIST";
        if (options.batch_list.empty())
            return "the --batch list needs a name ('-' for standard input)";
        // Only --format can have set a format by now. Without it the formats depend on the
        // separate jobs' outputs, so the depth cannot be judged here.
        if (options.format)
            return depth_format_error(options.depth, *options.format,
                                      "--format " + options.format_name);
        return "";
    }
    if (bound.folder_option->count() > 0) {
        options.form = compose_form::output_folder;
        options.backgrounds = operands;
        // The link between the two options only demands that both are given, so empty values have
        // to be caught here.
        if (options.foreground.empty() || options.output_folder.empty())
            return "--foreground and --output-dir need names";
        if (operands.empty())
            return "missing operands: BACKGROUND... (the maps that FOREGROUND is laid onto)";
        if (options.format)
            return depth_format_error(options.depth, *options.format,
                                      "--format " + options.format_name);
        return "";
    }
    if (operands.size() != 3) return operand_count_error(operands);
    options.background = operands[0];
    options.foreground = operands[1];
    options.output = operands[2];
    // Has to come before the extension is looked up: "-" has no extension and would otherwise get
    // the less helpful message about an unknown format.
    if (!options.format && options.output == standard_output_name)
        return "writing to standard output ('-') needs --format";
    // An explicit --format wins over the name: "out.png" with --format bmp is written as BMP, and
    // the extension is not looked at.
    if (!options.format) {
        options.format = format_from_extension(options.output);
        if (!options.format) return unknown_output_format_error(options.output);
    }
    return depth_format_error(options.depth, *options.format, "'" + options.output + "'");
}

}  // namespace

std::optional<save_format> format_from_name(const std::string& name) {
    // Lowered here because format_from_extension passes the extension as it stands in the path,
    // such as "PNG" from "wall.PNG".
    const std::string key = lower(name);
    if (key == "bmp") return save_format::bmp;
    if (key == "png") return save_format::png;
    if (key == "jpg" || key == "jpeg") return save_format::jpeg;
    if (key == "tga") return save_format::targa;
    if (key == "dds") return save_format::dds;
    return std::nullopt;
}

std::optional<save_format> format_from_extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder: in "maps.v2/out" the dot is at 4 and
    // the slash at 7, so there is no extension. The test for npos is needed because it is the
    // largest size_t, and each dot in a bare file name would compare as lying before it.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    return format_from_name(path.substr(dot + 1));
}

std::optional<int> position_from_text(const std::string& text) {
    // Four characters are enough for 1024. This is stricter than --position, which drops leading
    // zeros first: "0256" is read as 256 here, but "00256" is refused.
    if (text.size() > 4) return std::nullopt;
    return whole_number(text, 0, HIGHEST_TOOL_POSITION);
}

std::string position_error(const std::string& text) {
    return "the position must be an integer from 0 to " + std::to_string(HIGHEST_TOOL_POSITION) +
           ", not '" + text + "'";
}

std::string describe_blend_choices(const compose_options& options) {
    std::string text = "method " + std::string(blend_method_name(options.method));
    if (!options.mask.empty()) text += ", mask " + options.mask;
    if (options.tile) text += ", tileable maps";
    if (options.detail_repeat > 0)
        text += ", detail repeat " + std::to_string(options.detail_repeat);
    return text;
}

std::string unknown_output_format_error(const std::string& output) {
    return "cannot tell the format from '" + output +
           "': use --format or a .bmp, .png, .jpg, .jpeg, .tga or .dds name";
}

std::string depth_format_error(std::optional<int> depth, save_format format,
                               const std::string& output) {
    // An absent depth compares unequal to 16, so leaving --depth out is never an error, and
    // neither is 8, whatever the format.
    if (depth != 16 || format == save_format::png) return "";
    return std::string("--depth 16 needs a PNG output: only PNG files hold 16-bit samples, and ") +
           output + " is " + save_format_name(format);
}

int output_depth(std::optional<int> asked, save_format format, int background_depth) {
    // The asked depth is returned without a look at the format; refusing 16 for anything but PNG
    // is left to depth_format_error.
    if (asked) return *asked;
    // A DDS file's blocks are chosen against the 16-bit blend where there is one.
    const bool takes_sixteen = format == save_format::png || format == save_format::dds;
    // With no depth asked for, a 16-bit background gives 16 for PNG and 8 for TGA, while an 8-bit
    // background gives 8 for both.
    return takes_sixteen && background_depth == 16 ? 16 : 8;
}

std::string compose_usage() {
    CLI::App app;
    // Nothing is parsed into these two; they exist because the options need variables to bind to.
    compose_options options;
    bound_values bound;
    define_command_line(app, options, bound);
    return app.help();
}

parsed_arguments parse_compose_arguments(const std::vector<std::string>& arguments) {
    parsed_arguments result;
    // The options write through references into `result` and `bound`, so both must stay in place
    // until parsing and settle_form are done.
    CLI::App app;
    bound_values bound;
    define_command_line(app, result.options, bound);
    try {
        // CLI11's vector overload takes its arguments from the back, so they are handed over in
        // reverse: A B C goes in as C B A.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::CallForHelp&) {
        result.options.show_help = true;
        return result;
    } catch (const CLI::CallForVersion&) {
        result.options.show_version = true;
        return result;
    } catch (const CLI::ParseError& error) {
        result.error = error.what();
        return result;
    }
    // In the other order settle_form would find no format yet and refuse "-" as output even with
    // --format given.
    take_values(bound, result.options);
    // The options are returned along with an error and may then be only partly filled in, so a
    // caller has to look at `error` first.
    result.error = settle_form(bound, result.options);
    return result;
}

}  // namespace quillfen
