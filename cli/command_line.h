#pragma once

#include "photo_file.h"
#include "settings.h"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be followed: exit status 2 with the usage.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options of marvane-cli beside the settings' own.
enum class cli_flag {
    output,
    format,
    settings,
    preset_name,
    save_settings,
    preview,
    overwrite,
    runs,
    jobs,
    timings,
    preset_list,
    help,
    version,
};

// One option of marvane-cli's own, described once: the parser, --help, the man page and the
// shell completion read this row.
struct cli_option {
    cli_flag id;
    const char* short_name;     // "-o"; null when it has none
    const char* name;           // "--output"
    const char* value_name;     // "FILE" in --help; null for an option without a value
    bool names_file;            // its value is a file's or folder's name, which a shell completes
    std::span<const char* const> choices;  // the only words it takes; empty for any
    const char* group;          // its heading in --help
    const char* help;           // what it does, for --help
};

// marvane-cli's own options, in the order of --help.
std::span<const cli_option> cli_options();

// The output formats --format names, in the order of picture_format's writable ones.
struct format_word {
    const char* word;
    picture_format format;
    const char* extension;      // without its dot, for {ext}
};
std::span<const format_word> format_words();

// A setting given on the command line, applied over the settings file, with the option that gave it.
struct setting_option_value {
    setting id;
    std::string text;
};

// The command line, read.
struct options {
    std::vector<std::string> inputs;      // photos; "-" is standard input
    std::string output;                   // a file, "-", a folder (ending in '/') or a name pattern
    std::optional<picture_format> format; // --format
    std::string preview;
    std::string settings_file;
    std::string preset;                   // a built-in preset's name, over the settings file
    std::string save_settings;
    std::int32_t runs = 1;
    std::int32_t jobs = 0;                // 0: as many as the cores serve best
    bool overwrite = false;
    bool timings = false;
    std::vector<setting_option_value> settings;
};

// The full text of --help.
std::string help_text();

// The usage lines printed after a usage error.
extern const char* const USAGE;

// Reads the command line; nothing when it only asked for help or the version, which are
// printed. Throws usage_error for what cannot be followed, user_error naming the option for
// a value the option does not take.
std::optional<options> parse_arguments(int argc, char** argv);

// The settings marvane-cli starts from: the panel's defaults but for the working size, which
// is the photo's own.
settings_texts cli_defaults();
