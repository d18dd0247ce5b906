#pragma once

#include "aperture.h"
#include "errors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every setting of the program, in the order of the settings panel.
enum class setting : std::size_t {
    radius,
    aspect_ratio,
    aspect_angle,
    fft_size,
    linear,
    edge_intensity,
    center_intensity,
    gamma,
    dimple_edge_intensity,
    dimple_center_intensity,
    dimple_gamma,
    num_blades,
    blade_curvature,
    blade_angle,
    cats_eye,
    threshold,
    boost,
    clarify,
    iterations,
    swirl,
    swirl_a,
    swirl_b,
    swirl_expansion,
    depth,
    depth_invert,
    focus,
    depth_of_field,
    mask,
    focus_ellipse,
    focus_band,
    depth_refine,
    depth_matting,
    depth_near,
    depth_far,
    grain,
    focal_length,
    f_number,
    focus_distance,
    sensor_width,
    subject,
    save_mask,
    quality,
    chroma,
    bits,
    output_profile,
    strip_metadata,
};
inline constexpr std::size_t SETTING_COUNT = static_cast<std::size_t>(setting::strip_metadata) + 1;

// How a setting's text is read.
enum class setting_kind {
    real,     // a real number in the user's or the "C" notation (str_to_float)
    integer,  // a decimal integer within 32 bits (str_to_int)
    flag,     // on or off: "true" or "false" (also yes/no, on/off, 1/0 in files)
    choice,   // one of the choices: an integer, or a word such as "Full resolution" or "srgb" in any case
    text,     // any text, such as a file's name; empty for none
    numbers,  // real numbers separated by commas (each as `real` reads it); empty for none
};

// Where a numeric setting's values usually lie: the range that the panel's arrows, Up and Down
// and the wheel step over by `step`, and that --help, the man page and the tooltips name.
// `beyond` says what values outside it do; without it they are refused with
// "The NAME must be LOWEST to HIGHEST, not TEXT.", as a text that does not convert is.
struct setting_range {
    double lowest;
    double highest;
    double step;
    const char* beyond;
};

// One setting, described once: settings files, marvane-cli's options and help, the man
// page, the settings panel and the tests all read this row.
struct setting_row {
    setting id;
    const char* key;            // in settings files; the CLI option is "--" and the key with '-' for '_'
    bool on_command_line;       // marvane-cli has an option for it
    const char* value_name;     // the option's value in --help ("R"); empty for flags
    const char* group;          // the panel group it sits in, and its heading in --help
    const char* caption;        // the panel's label or check box caption
    const char* control;        // the panel control's name; null for a setting the panel does not show
    const char* default_text;   // the panel's default; "false" for flags
    setting_kind kind;
    std::span<const char* const> choices;  // the list of a combo box; for `choice`, the accepted texts
    std::optional<setting_range> range;    // for numbers: their usual range; none for the others
    const char* rule;           // the values it takes, in words, beside the range
    const char* help;           // what it does, one line for --help
};

// The table, in the order of `setting`.
std::span<const setting_row, SETTING_COUNT> setting_table();
const setting_row& setting_info(setting id);

// The row whose key, or whose CLI option ("--radius"), is `name`; nothing when none is.
const setting_row* find_setting_by_key(std::string_view key);
const setting_row* find_setting_by_option(std::string_view option);

// "--" and the key with '-' for '_'.
std::string setting_option(const setting_row& row);

// The values a setting takes, in words, for --help, the man page and the tooltips: its rule,
// its range and what values beyond the range do.
std::string setting_values(const setting_row& row);

// Every setting as text, as typed into the panel or given on the command line; flags hold
// "true" or "false". Starts at the table's defaults.
class settings_texts {
public:
    settings_texts();
    std::string& operator[](setting id) { return texts_[static_cast<std::size_t>(id)]; }
    const std::string& operator[](setting id) const { return texts_[static_cast<std::size_t>(id)]; }
    bool operator==(const settings_texts&) const = default;

private:
    std::array<std::string, SETTING_COUNT> texts_;
};

// A setting's text that does not convert: the conversion's message, and the setting it is the text of.
struct setting_conversion_error : conversion_error {
    setting_conversion_error(setting refused, const std::string& message) : conversion_error(message), which(refused) {}
    setting which;
};

// A setting's value that reads but cannot be used: the message says what to change, and
// names the setting so that its entry can be shown.
struct setting_value_error : settings_error {
    setting_value_error(setting refused, const std::string& message) : settings_error(message), which(refused) {}
    setting which;
};

// A setting's text read as its kind says: setting_conversion_error with the panel's message
// when it does not convert, or with the range's when the value lies beyond a range that
// refuses it. A choice is read as an integer; whether it is accepted is the
// caller's rule (a refused FFT size changes nothing, silently).
double real_setting(const settings_texts& texts, setting id);
std::int32_t integer_setting(const settings_texts& texts, setting id);
bool flag_setting(const settings_texts& texts, setting id);

// Whether the row is a choice of words rather than of numbers.
bool choice_of_words(const setting_row& row);

// The listed choice, as the table spells it, that the text of a choice of words (such as keep or
// srgb) names in any case and between blanks; settings_error "must be RULE, not TEXT" for another.
std::string word_setting(const settings_texts& texts, setting id);

// A `numbers` setting's values, none for an empty text: setting_conversion_error when one
// does not convert.
std::vector<double> numbers_setting(const settings_texts& texts, setting id);

// The text of a flag's state.
const char* flag_text(bool on);

// Throws conversion_error, or settings_error naming the rule, when `text` is no valid value
// of the setting: what a settings file is checked against.
void check_setting_text(const setting_row& row, const std::string& text);

// Whether an FFT-size text asks for the full resolution: "Full resolution" or "full", in any
// case, with blanks around it.
bool names_full_resolution(const std::string& text);

// Whether an FFT-size text is on its way to naming the full resolution while it is typed: a
// non-empty beginning of "Full resolution", in any case, with blanks around it.
bool begins_full_resolution(const std::string& text);

// The FFT-size rule for the square sizes: the text converted as an integer (conversion_error
// when it is none); an accepted size or nothing when it is refused. The full resolution is
// asked for apart (names_full_resolution).
std::optional<std::uint32_t> read_fft_size(const std::string& text);

// The working size a text asks for: an accepted FFT size, 0 for the full resolution, or
// nothing when refused; conversion_error when it is neither a number nor the full resolution.
std::optional<std::uint32_t> read_working_size(const std::string& text);

// The text that names a working size: the number, or "Full resolution" for 0.
std::string working_size_text(std::uint32_t size);

// The message for a refused FFT size where a refusal must be reported.
std::string fft_size_refused_message(const std::string& text);

// The twelve aperture texts converted in the panel's order: radius, aspect ratio, aspect
// angle, edge, centre, gamma, dimple centre, dimple edge, dimple gamma, blades, curvature,
// blade angle. The first text that does not convert ends it with its conversion_error.
bokeh_params_t read_bokeh_params(const settings_texts& texts);
