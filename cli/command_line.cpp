/*
 * Reads the command line into an `options` value and composes the help text. Both rest on two
 * tables, the CLI's own OPTIONS and the shared settings table, so an entry in either is parsed and
 * described from the same row. parse_arguments() looks a name up among the settings first, then in
 * OPTIONS, and refuses bad values as it meets them; rules about combinations are checked after the
 * last argument. A value that is wrong throws user_error, a wrong use of the options throws
 * usage_error, and options that just print something end the parsing with an empty result.
 */
#include "command_line.h"

#include "errors.h"
#include "presets.h"
#include "textconv.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <iostream>
#include <unistd.h>

namespace {

// Descriptions start after this many columns, and lines are folded at HELP_LINE_WIDTH.
constexpr std::size_t HELP_TERM_WIDTH = 31;
constexpr std::size_t HELP_LINE_WIDTH = 79;
// help_text() prints this group last, after the settings. The name is matched by its text, so rows
// of OPTIONS should use the constant.
constexpr const char* OTHER_GROUP = "Other";

constexpr format_word FORMATS[] = {{"jpeg", picture_format::jpeg, "jpg"},
                                   {"png", picture_format::png, "png"},
                                   {"tiff", picture_format::tiff, "tif"},
                                   {"ppm", picture_format::ppm, "ppm"}};
// Built from FORMATS at compile time, so the words live in one place. It needs static storage
// because the row for --format keeps a span into it.
constexpr auto FORMAT_CHOICES = [] {
    std::array<const char*, std::size(FORMATS)> words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = FORMATS[i].word;
    return words;
}();
// For options whose value is free text, a number or absent.
constexpr std::span<const char* const> NO_CHOICES{};

using enum cli_flag;

// clang-format off
constexpr cli_option OPTIONS[] = {
    {output, "-o", "--output", "OUTPUT", true, NO_CHOICES, "Files",
     "where to write the result: a file, - for standard output, a FOLDER/ or a PATTERN"},
    {format, nullptr, "--format", "FORMAT", false, FORMAT_CHOICES, "Files",
     "jpeg, png, tiff or ppm: the format of the results; by default the one each name ends in"},
    {settings, nullptr, "--settings", "FILE", true, NO_CHOICES, "Files",
     "read settings from FILE (key = value lines); the options below override them"},
    {preset_name, nullptr, "--preset", "NAME", false, NO_CHOICES, "Files",
     "start from a preset of the desktop program's menu (--presets lists them); it takes the settings file's place but "
     "for the radius, the size and the focus, and the options below override it"},
    {save_settings, nullptr, "--save-settings", "FILE", true, NO_CHOICES, "Files",
     "write the settings in effect to FILE, - for standard output"},
    {preview, nullptr, "--preview", "FILE", true, NO_CHOICES, "Files",
     "write the 137 x 142 aperture preview, in the format its name ends in"},
    {overwrite, nullptr, "--overwrite", nullptr, false, NO_CHOICES, "Files",
     "let an output replace a file the run reads: a photo, a depth map, a mask, the settings file"},
    {runs, nullptr, "--runs", "N", false, NO_CHOICES, "Runs",
     "apply the blur N times; 0 writes the prepared picture (default 1)"},
    {jobs, "-j", "--jobs", "N", false, NO_CHOICES, "Runs",
     "blur N photos at once (default: one for every 2 cores and GiB of available memory, at least one), each with its share of the cores"},
    {timings, nullptr, "--timings", nullptr, false, NO_CHOICES, OTHER_GROUP,
     "print the time of each stage to standard error"},
    {preset_list, nullptr, "--presets", nullptr, false, NO_CHOICES, OTHER_GROUP, "list the presets' names, one a line"},
    {help, "-h", "--help", nullptr, false, NO_CHOICES, OTHER_GROUP, "show this help"},
    {version, nullptr, "--version", nullptr, false, NO_CHOICES, OTHER_GROUP, "show the version"},
};
// clang-format on

const char* const INTRODUCTION =
    "Simulates the out-of-focus blur of a camera lens (bokeh) on photographs.\n"
    "\n"
    "PHOTO is a photo file: JPEG, PNG, TIFF, HEIC/HEIF or binary PPM, told by its\n"
    "content; - reads one from standard input. It is blurred at its own size (or\n"
    "brought to a square working picture with --fft-size N) with the aperture below\n"
    "and written to OUTPUT in the format its name ends in: .jpg/.jpeg, .png,\n"
    ".tif/.tiff or .ppm (- writes standard output in the format of --format), with\n"
    "the photo's colour profile, its metadata (but for PPM) and its bits per sample\n"
    "(16 where the format holds them) unless --bits says otherwise. Values are read\n"
    "like the desktop program's settings panel; its defaults apply but for the size.\n"
    "\n"
    "Several photos go into a FOLDER/ under their own names, or under the names a\n"
    "PATTERN makes of each: {stem} is the photo's name without its extension, {ext}\n"
    "its extension (that of --format when given), {name} both, {dir} its folder, as\n"
    "in -o 'out/{stem}_bokeh.{ext}'. A photo that fails is named with the reason and\n"
    "the others go on.\n"
    "\n";

const char* const CLOSING =
    "A single PHOTO's outputs are checked before any is written: when one cannot be\n"
    "written, none is. Of several photos, each result is written when it is done;\n"
    "the preview and the settings file come first. No output may replace a file the\n"
    "run reads unless --overwrite allows it.\n"
    "\n"
    "Exit status: 0 on success, 1 for an error in a photo, a value or an output\n"
    "(nothing of that photo is written then; of several photos, when any failed),\n"
    "2 for a usage error.\n";

// One entry of the help: the term, then its description folded to the line width on
// lines indented under the first.
std::string help_entry(const std::string& term, const std::string& description)
{
    // The term takes a two-space indent and is padded to column 31: "-o, --output OUTPUT" has 19
    // characters, so 10 spaces follow. A term of 29 characters or more would leave no space, so
    // its description starts on the next line.
    std::string out = "  " + term;
    out += term.size() + 2 < HELP_TERM_WIDTH ? std::string(HELP_TERM_WIDTH - term.size() - 2, ' ')
                                             : "\n" + std::string(HELP_TERM_WIDTH, ' ');
    // `column` is the width of the current line so far, kept in step with what is added to `out`.
    std::size_t column = HELP_TERM_WIDTH;
    std::size_t start = 0;
    while (start < description.size()) {
        std::size_t end = description.find(' ', start);
        if (end == std::string::npos) end = description.size();
        const std::string word = description.substr(start, end - start);
        // The first test keeps a word that starts a line in place even when it is too long, which
        // avoids an empty line. Otherwise the word needs a space before it: at column 70 a word of
        // 8 letters ends at 79 and fits, one of 9 wraps.
        if (column > HELP_TERM_WIDTH && column + 1 + word.size() > HELP_LINE_WIDTH) {
            out += "\n" + std::string(HELP_TERM_WIDTH, ' ');
            column = HELP_TERM_WIDTH;
        } else if (column > HELP_TERM_WIDTH) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps over the space; after the last word this passes the end and stops the loop.
        start = end + 1;
    }
    return out + "\n";
}

// The options of the CLI's own table in `group` or, with `other`, in every group but it.
std::string cli_options_help(bool other)
{
    std::string out;
    std::string group;
    for (const cli_option& option : OPTIONS) {
        // With `other` true the "Other" group alone passes, with false the remaining groups do.
        // The std::string makes this a comparison of text rather than of pointers.
        if ((option.group == std::string(OTHER_GROUP)) != other) continue;
        // A heading is printed whenever the group changes, so rows of one group must stand
        // together in the table or the heading appears again.
        if (group != option.group) {
            group = option.group;
            out += group + ":\n";
        }
        // Gives "-j, --jobs N" with a short name, "--runs N" without one, and the bare name for an
        // option that takes no value.
        std::string term = option.short_name ? std::string(option.short_name) + ", " + option.name : option.name;
        if (option.value_name) term += std::string(" ") + option.value_name;
        out += help_entry(term, option.help);
    }
    return out;
}

// What a setting is when its option is not given: the table's default, but for the two that
// follow the photo.
std::string fallback_of(const setting_row& row)
{
    if (row.kind == setting_kind::flag) return flag_setting(cli_defaults(), row.id) ? "on" : "off";
    // This and the bits come before the table's default because the CLI departs from it:
    // cli_defaults() sets the size itself, and blurred_photo() takes the bits from the photo when
    // none are given.
    if (row.id == setting::fft_size) return "full";
    if (row.id == setting::bits) return "the photo's";
    // An empty default would leave a gap after "default" in the help.
    return *row.default_text == '\0' ? "none" : row.default_text;
}

// The settings' options under the headings of their panel groups.
std::string settings_help()
{
    std::string out;
    std::string group;
    for (const setting_row& row : setting_table()) {
        // Rows without an option of their own are left out, and a group made up of such rows gets
        // no heading.
        if (!row.on_command_line) continue;
        if (group != row.group) {
            group = row.group;
            out += group + ":\n";
        }
        const bool is_flag = row.kind == setting_kind::flag;
        // For a flag both spellings are shown: substr(2) drops the dashes, so "--name" becomes
        // "--name, --no-name".
        std::string term = setting_option(row);
        if (is_flag)
            term += ", --no-" + term.substr(2);
        else
            term += std::string(" ") + row.value_name;
        // A flag has no values to list; its default of on or off says enough.
        const std::string values = is_flag ? "" : setting_values(row) + "; ";
        out += help_entry(term, std::string(row.help) + " (" + values + "default " + fallback_of(row) + ")");
    }
    return out;
}

// Matches the full long or short name and nothing shorter, so abbreviations are unknown options.
// The short name is tested for null first, since many rows have none.
const cli_option* find_cli_option(const std::string& name)
{
    for (const cli_option& option : OPTIONS)
        if (name == option.name || (option.short_name && name == option.short_name)) return &option;
    return nullptr;
}

// A whole number of at least `least` for `option`, or the error that names it.
std::int32_t count_value(const std::string& option, const std::string& text, std::int32_t least)
{
    // The caller sets the lower bound: --runs accepts 0, --jobs starts at 1, so "--jobs 0" is
    // refused with "must be 1 or more".
    std::int32_t value = 0;
    try {
        value = str_to_int(text);
    } catch (const conversion_error&) {
        throw user_error(option + ": " + integer_refusal(quoted_excerpt(text), true));
    }
    if (value < least)
        throw user_error(option + ": must be " + std::to_string(least) + " or more, not " + quoted_excerpt(text));
    return value;
}

// A setting's value as the option gives it, refused with the option's name.
void check_option_value(const setting_row& row, const std::string& text)
{
    // Checks without changing anything: the text is stored later as it was typed. The refusal is
    // thrown again with the option's name in front, because the check itself speaks of the
    // setting.
    try {
        check_setting_text(row, text);
    } catch (const user_error& e) {
        std::string reason = e.what();
        // A text that is no integer at all is quoted once here, not doubled as the panel does.
        if (row.kind == setting_kind::integer || row.kind == setting_kind::choice) {
            // The conversion is tried just to learn whether the text is an integer at all; its
            // result is dropped. An integer refused for another reason keeps the reason from the
            // check.
            try {
                str_to_int(text);
            } catch (const conversion_error&) {
                reason = integer_refusal(quoted_excerpt(text), true);
            }
        }
        throw user_error(setting_option(row) + ": " + reason);
    }
}

picture_format format_of_word(const std::string& word)
{
    // Compares with the full word, so "jpeg" is accepted and "jpg" is not.
    for (const format_word& f : FORMATS)
        if (word == f.word) return f.format;
    std::string words;
    // The separator depends on the position: none before the first word, " or " before the last, a
    // comma otherwise, which gives "jpeg, png, tiff or ppm".
    for (std::size_t i = 0; i < FORMAT_CHOICES.size(); ++i)
        words += (i == 0 ? "" : i + 1 == FORMAT_CHOICES.size() ? " or " : ", ") + std::string(FORMAT_CHOICES[i]);
    throw user_error("--format: must be " + words + ", not " + quoted_excerpt(word));
}

} // namespace

const char* const USAGE = "usage: marvane-cli [options] PHOTO -o OUTPUT\n"
                          "       marvane-cli [options] PHOTO... -o FOLDER/|PATTERN\n"
                          "       marvane-cli [--preview FILE] [--save-settings FILE] [options]\n";

// The span points into a constant table with static storage, so callers may keep it.
std::span<const cli_option> cli_options()
{
    return OPTIONS;
}

std::span<const format_word> format_words()
{
    return FORMATS;
}

settings_texts cli_defaults()
{
    // Starts from the settings' own defaults and replaces the size, which the help describes as
    // "full".
    settings_texts texts;
    texts[setting::fft_size] = working_size_text(0);
    return texts;
}

std::string help_text()
{
    // The CLI's groups come first, then the settings, and "Other" closes the list, which is why
    // cli_options_help() is called twice.
    return std::string(USAGE) + "\n" + INTRODUCTION + cli_options_help(false) + settings_help() + cli_options_help(true) +
           "\n" + CLOSING;
}

std::optional<options> parse_arguments(int argc, char** argv)
{
    options parsed;
    // Set by "--": all later arguments are photos, even those that begin with a dash.
    bool only_photos = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // A lone "-" is a photo, standing for standard input. An empty argument is taken as a
        // photo as well, not as an option.
        if (only_photos || name == "-" || name.empty() || name[0] != '-') {
            parsed.inputs.push_back(name);
            continue;
        }
        if (name == "--") {
            only_photos = true;
            continue;
        }
        // Splits at the first '=', so "--output=a=b.png" gives the value "a=b.png", and
        // "--output=" gives an empty value instead of taking the next argument. Short options are
        // not split: "-j=4" is looked up whole and is unknown.
        std::optional<std::string> attached;
        if (name.rfind("--", 0) == 0 && name.find('=') != std::string::npos) {
            attached = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
        }
        // Values are taken as they stand, so that negative numbers such as -4 work.
        const auto value = [&]() -> std::string {
            // Without an attached value this moves `i` on to the next argument, so an option must
            // call it no more than once.
            if (attached) return *attached;
            if (i + 1 >= argc) throw usage_error(name + " needs a value");
            return argv[++i];
        };
        // Refuses forms such as "--overwrite=1", whose value would otherwise be dropped unnoticed.
        const auto flag = [&] {
            if (attached) throw usage_error(name + " takes no value");
        };
        // "--no-name" is looked up as "--name". The result is used further down, after the name as
        // written, so a setting whose own option begins with "--no-" takes precedence.
        const setting_row* negated = name.rfind("--no-", 0) == 0 ? find_setting_by_option("--" + name.substr(5)) : nullptr;
        if (const setting_row* row = find_setting_by_option(name)) {
            if (row->kind == setting_kind::flag) {
                flag();
                // Settings are added in the order given, repeats included.
                parsed.settings.push_back({row->id, flag_text(true)});
            } else {
                const std::string text = value();
                // Checked while the option is at hand, so the message can name it.
                check_option_value(*row, text);
                parsed.settings.push_back({row->id, text});
            }
            continue;
        }
        // A negated setting that is no flag falls through and is refused as an unknown option.
        if (negated && negated->kind == setting_kind::flag) {
            flag();
            parsed.settings.push_back({negated->id, flag_text(false)});
            continue;
        }
        const cli_option* option = find_cli_option(name);
        if (!option) throw usage_error("unknown option " + quoted_excerpt(name));
        // The table decides who takes a value: a case below that calls value() needs a value_name
        // in its row, and a case that does not needs a null one.
        if (!option->value_name) flag();
        switch (option->id) {
        case cli_flag::output: parsed.output = value(); break;
        case cli_flag::format: parsed.format = format_of_word(value()); break;
        case cli_flag::settings: parsed.settings_file = value(); break;
        case cli_flag::preset_name: parsed.preset = value(); break;
        case cli_flag::save_settings: parsed.save_settings = value(); break;
        case cli_flag::preview: parsed.preview = value(); break;
        case cli_flag::runs: parsed.runs = count_value(name, value(), 0); break;
        case cli_flag::jobs: parsed.jobs = count_value(name, value(), 1); break;
        case cli_flag::overwrite: parsed.overwrite = true; break;
        case cli_flag::timings: parsed.timings = true; break;
        // Returns at once, so later arguments are not looked at and the checks after the loop are
        // skipped; that is why --presets, --help and --version work without a PHOTO. A mistake
        // earlier on the line is still reported first.
        case cli_flag::preset_list:
            for (const preset& look : builtin_presets()) std::cout << look.name << "\n";
            return std::nullopt;
        case cli_flag::help: std::cout << help_text(); return std::nullopt;
        case cli_flag::version: std::cout << "marvane-cli " MARVANE_VERSION "\n"; return std::nullopt;
        }
    }
    // A run without photos is valid when it writes the preview or the settings file.
    if (parsed.inputs.empty() && parsed.preview.empty() && parsed.save_settings.empty())
        throw usage_error("no PHOTO given");
    if (!parsed.inputs.empty() && parsed.output.empty())
        throw usage_error("no OUTPUT given (-o FILE, -o FOLDER/ or -o PATTERN)");
    // An output without a photo is refused even when --preview or --save-settings gives the run
    // something to do.
    if (parsed.inputs.empty() && !parsed.output.empty()) throw usage_error("-o needs a PHOTO");
    // The first reader would use up the stream and leave nothing for a second.
    if (std::count(parsed.inputs.begin(), parsed.inputs.end(), "-") > 1)
        throw usage_error("standard input (-) can be read only once");
    if (parsed.output == "-" && parsed.inputs.size() > 1)
        throw usage_error("-o - writes one photo to standard output, not " + std::to_string(parsed.inputs.size()));
    // Standard output has no name whose ending could tell the format.
    if (parsed.output == "-" && !parsed.format) throw usage_error("-o - needs --format to say the format");
    if (parsed.output == "-" && isatty(STDOUT_FILENO))
        throw usage_error("-o - writes a picture to standard output, which is a terminal: send it to a file or a pipe");
    // The picture and the settings text would end up in the same stream and spoil both.
    if (parsed.output == "-" && parsed.save_settings == "-")
        throw usage_error("-o - and --save-settings - both name standard output");
    return parsed;
}
