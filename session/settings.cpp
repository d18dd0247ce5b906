/*
 * Holds the constant table that describes the settings, and the functions that find its rows, word
 * them for help and convert setting texts to values. A settings_texts starts from the table's
 * defaults and its entries are then overwritten freely, so a text is stored unchecked. A bad text
 * comes to light as an exception only when a typed reader converts it or check_setting_text tries
 * it. Readers reach their row by using the setting's number as an index, which is why the table's
 * order is proved at compile time. Numbers also pass through one range check, which refuses only
 * where the row says nothing about values beyond.
 */
#include "settings.h"

#include "contract.h"
#include "errors.h"
#include "textconv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#define IMG_MODULE "settings"

namespace {

// The square sizes alone, which read_fft_size accepts. A size added here belongs in WORKING_SIZES
// too: that list is the row's choices, which check_setting_text compares with and the refusal
// message names.
constexpr const char* FFT_SIZES[] = {"256", "512", "1024", "2048", "4096"};
// working_size_text writes this text and names_full_resolution compares with its lower-case form,
// so a written working size of 0 reads back as 0.
constexpr const char* FULL_RESOLUTION = "Full resolution";
constexpr const char* WORKING_SIZES[] = {"256", "512", "1024", "2048", "4096", FULL_RESOLUTION};
// Offered but not enforced in this table's checks: the row is of kind integer, so
// check_setting_text converts its text without comparing it with this list.
constexpr const char* SWIRL_EXPANSIONS[] = {"2", "4"};
constexpr const char* CHROMAS[] = {"420", "444"};
constexpr const char* BITS[] = {"8", "16"};
// The check for a choice of words looks at the first entry's first character, so this list is
// matched as words while CHROMAS and BITS are matched as numbers. Entries of a word list must be
// lower case, because word_setting lowers only the user's text.
constexpr const char* OUTPUT_PROFILES[] = {"keep", "srgb"};
// Suggestions for a row of kind text: check_setting_text lets any other text through as well, so
// an amount such as 1.5 passes.
constexpr const char* GRAINS[] = {"auto", "off"};
constexpr std::span<const char* const> NO_CHOICES{};
constexpr std::nullopt_t NO_RANGE = std::nullopt;
// The disk and dimple intensities, which the aperture adds.
constexpr const char* INTENSITY_BEYOND =
    "any number too: above 255 brighter still (the shape preview wraps it), and where disk and dimple add up to "
    "less than 0, no light";

using enum setting;
using enum setting_kind;

// The ranges cover what photographs need; the extremes (a dimple of -400 for a mirror lens, a
// gamma of 16 for a soap bubble) are typed.
// clang-format off
constexpr std::array<setting_row, SETTING_COUNT> TABLE{{
    {radius, "radius", true, "R", "Bokeh Blur", "Radius (Pixels)", "EditBokehRadius", "20", real, NO_CHOICES,
     setting_range{1, 100, 1, "larger ones too"}, "above 0: a run refuses 0 or less, no aperture",
     "radius of the aperture, in pixels of the working picture"},
    {aspect_ratio, "aspect_ratio", true, "A", "Bokeh Blur", "Aspect Ratio", "EditAspectRatio", "1.0", real, NO_CHOICES,
     setting_range{0.1, 4, 0.05, "any number above 0 too"}, "above 0: a run refuses 0 or less, no aperture; 1 is round",
     "stretch along the turned horizontal axis"},
    {aspect_angle, "aspect_angle", true, "DEG", "Bokeh Blur", "Aspect Angle (deg)", "EditAspectAngle", "0", real,
     NO_CHOICES, setting_range{-180, 180, 5, "any angle too"}, "degrees", "turn of the stretch"},
    {fft_size, "fft_size", true, "N", "Image Size", "Subsample image to ", "ComboBoxFFTSize", "512", choice,
     WORKING_SIZES, NO_RANGE, "256, 512, 1024, 2048, 4096 or full",
     "side of the square working picture, or full: the photo itself, at its own size"},
    {linear, "linear", true, "", "Image Size", "Linear light", "CheckBoxLinearLight", "false", flag, NO_CHOICES,
     NO_RANGE, "on or off", "blur in linear light, decoded with the photo's own tone curve"},
    {edge_intensity, "edge_intensity", true, "I", "Disk Parameters", "Edge Intensity", "EditEdgeIntensity", "255", real,
     NO_CHOICES, setting_range{0, 255, 5, INTENSITY_BEYOND}, "only ratios matter", "disk brightness at the rim"},
    {center_intensity, "center_intensity", true, "I", "Disk Parameters", "Center Intensity", "EditCenterIntensity", "64",
     real, NO_CHOICES, setting_range{0, 255, 5, INTENSITY_BEYOND}, "only ratios matter", "disk brightness at the centre"},
    {gamma, "gamma", true, "G", "Disk Parameters", "Gamma", "EditGamma", "3", real, NO_CHOICES,
     setting_range{0, 20, 0.5, "larger ones too; below 0 the disk is infinite at the centre, and a run refuses an "
                               "infinitely bright aperture"},
     "0 is flat", "exponent of the disk profile"},
    {dimple_edge_intensity, "dimple_edge_intensity", true, "I", "Dimple Parameters", "Edge Intensity",
     "EditDimpleEdgeIntensity", "0", real, NO_CHOICES, setting_range{0, 255, 5, INTENSITY_BEYOND}, "only ratios matter",
     "dimple brightness at the rim"},
    {dimple_center_intensity, "dimple_center_intensity", true, "I", "Dimple Parameters", "Center Intensity",
     "EditDimpleCenterIntensity", "64", real, NO_CHOICES, setting_range{0, 255, 5, INTENSITY_BEYOND},
     "only ratios matter", "dimple brightness at the centre"},
    {dimple_gamma, "dimple_gamma", true, "G", "Dimple Parameters", "Gamma", "EditDimpleGamma", "3", real, NO_CHOICES,
     setting_range{0, 20, 0.5, "larger ones too; below 0 the dimple is infinite at the rim, and a run refuses an "
                               "infinitely bright aperture"},
     "0 is flat", "exponent of the dimple profile"},
    {num_blades, "blades", true, "N", "Aperture Blades", "Number", "EditNumBlades", "0", real, NO_CHOICES,
     setting_range{0, 12, 1, "more too; from 1.01 to 3 the polygon's formula draws shapes that are no polygon"},
     "fractions allowed; 1.01 or less for none, a circle", "number of aperture blades"},
    {blade_curvature, "blade_curvature", true, "C", "Aperture Blades", "Curvature", "EditBladeCurvature", "0.0", real,
     NO_CHOICES, setting_range{0, 1, 0.05, "beyond, the sides bow further: inward below 0, past the circle above 1"},
     "0 straight to 1 round", "bulge of the blades"},
    {blade_angle, "blade_angle", true, "DEG", "Aperture Blades", "Angle (Deg)", "EditBladeAngleDeg", "0", real,
     NO_CHOICES,
     setting_range{-180, 180, 5, "any larger angle too; below -180 the sides bulge past the circle in some directions"},
     "degrees", "turn of the blade polygon"},
    {cats_eye, "cats_eye", true, "C", "Aperture Blades", "Cat's eye", "EditCatsEye", "0", real, NO_CHOICES,
     setting_range{0, 1, 0.05, nullptr}, "0 round everywhere to 1 clipped by the full radius in the corners",
     "clip the aperture toward the frame's corners, as fast lenses do"},
    {threshold, "threshold", true, "T", "Hilight Boosting", "Threshold", "EditHilightThreshold", "255", integer,
     NO_CHOICES, setting_range{0, 255, 1, "above 255 no pixel is bright, and at 0 or below every pixel is"},
     "whole number", "a pixel with a channel at or above T is bright"},
    {boost, "boost", true, "B", "Hilight Boosting", "Boost", "EditHilightBoost", "0", integer, NO_CHOICES,
     setting_range{0, 50, 1, "larger ones too; below 0 the bright pixels take light away"},
     "whole number; 0 skips boosting and clarifying, 1 leaves the highlights as they are",
     "multiply bright pixels by B"},
    {clarify, "clarify", true, "", "Hilight Boosting", "Clarify Hilights", "CheckBoxHilightThin", "false", flag,
     NO_CHOICES, NO_RANGE, "on or off", "thin bright regions before boosting"},
    {iterations, "iterations", true, "N", "Hilight Boosting", "Number of Iterations", "EditHilightThinIters", "5",
     integer, NO_CHOICES, setting_range{1, 50, 1, "more too; 0 or less makes one pass, as 1 does"},
     "whole number; the radius limits it too", "most clarify passes"},
    {swirl, "swirl", true, "", "Swirly Bokeh", "Enable Swirl", "CheckBoxEnableSwirl", "false", flag, NO_CHOICES,
     NO_RANGE, "on or off", "warp radially around the blur"},
    {swirl_a, "swirl_a", true, "A", "Swirly Bokeh", "Param A", "EditSwirlParamA", "-4", real, NO_CHOICES,
     setting_range{-20, 20, 0.5, "any number too, if a run can invert the profile"}, "a number other than B",
     "the swirl profile's parameter A"},
    {swirl_b, "swirl_b", true, "B", "Swirly Bokeh", "Param B", "EditSwirlParamB", "2", real, NO_CHOICES,
     setting_range{-20, 20, 0.5, "any number too, if a run can invert the profile"}, "a number other than A",
     "the swirl profile's parameter B"},
    {swirl_expansion, "swirl_expansion", false, "K", "Swirly Bokeh", "Ellipticity", "ComboBoxSwirlExpansion", "2",
     integer, SWIRL_EXPANSIONS, NO_RANGE, "1, 2 or 4", "how much the picture is enlarged around the swirl"},
    {depth, "depth", true, "FILE", "Focus", "Depth map", "ComboBoxDepthMap", "", text, NO_CHOICES, NO_RANGE,
     "a grey picture file, or embedded: the photo's own", "blur each pixel by its depth; lighter is nearer"},
    {depth_invert, "depth_invert", true, "", "Focus", "Lighter is farther", "CheckBoxDepthInvert", "false", flag,
     NO_CHOICES, NO_RANGE, "on or off", "read the depth map the other way round"},
    {focus, "focus", true, "F", "Focus", "Focus depth", "EditFocusDepth", "0.5", real, NO_CHOICES,
     setting_range{0, 1, 0.05, nullptr}, "", "the depth kept sharp; the radius is the blur at a depth difference of 1"},
    {depth_of_field, "depth_of_field", true, "W", "Focus", "Depth of field", "EditDepthOfField", "0", real, NO_CHOICES,
     setting_range{0, 1, 0.05, nullptr}, "", "the width of the band of depths around the focus kept sharp"},
    {mask, "mask", true, "FILE", "Focus", "Focus mask", "EditFocusMask", "", text, NO_CHOICES, NO_RANGE,
     "a grey picture file, or embedded: the photo's own, such as Select Subject's",
     "white is kept sharp, black blurred by the radius, grey in between"},
    {focus_ellipse, "focus_ellipse", true, "CX,CY,RX,RY[,DEG[,F]]", "Focus", "Focus ellipse", nullptr, "", numbers,
     NO_CHOICES, NO_RANGE, "centre and radii in photo pixels, the turn, a feather width",
     "kept sharp inside the ellipse, blurred by the radius outside"},
    {focus_band, "focus_band", true, "Y0,Y1[,F[,DEG]]", "Focus", "Focus band", nullptr, "", numbers, NO_CHOICES, NO_RANGE,
     "two rows in photo pixels, in either order, a feather width and a clockwise turn about the photo's centre",
     "kept sharp between the rows, blurred above and below"},
    {depth_refine, "depth_refine", true, "off|auto|S", "Focus", "Depth refinement", nullptr, "auto", text, NO_CHOICES,
     NO_RANGE, "off, auto (for a map smaller than the photo or blurred) or a strength above 0 up to 10",
     "snap the depth map's edges to the photo's"},
    {depth_matting, "depth_matting", true, "off|auto|S", "Focus", "Soft edges", nullptr, "auto", text, NO_CHOICES,
     NO_RANGE, "off, auto (with a depth map) or a strength above 0 up to 10",
     "split the pixels along depth edges between the two sides by the photo's colours"},
    {depth_near, "depth_near", true, "M", "Focus", "Nearest distance (m)", "EditDepthNear", "0", real, NO_CHOICES,
     setting_range{0, 100, 0.1, "farther ones too"},
     "metres; 0: the distance the photo's own map gives", "the distance of the depth map's lightest value, for the lens"},
    {depth_far, "depth_far", true, "M", "Focus", "Farthest distance (m)", "EditDepthFar", "0", real, NO_CHOICES,
     setting_range{0, 1000, 1, "farther ones too"},
     "metres, beyond the nearest; 0: the distance the photo's own map gives",
     "the distance of the depth map's darkest value, for the lens"},
    {grain, "grain", true, "auto|off|G", "Focus", "Grain", "ComboBoxGrain", "auto", text, GRAINS, NO_RANGE,
     "auto (with a source of focus), off, or an amount from 0 to 4 (1 matches the photo's noise, 0 is off)",
     "give blurred areas back the photo's grain"},
    {focal_length, "focal_length", true, "MM", "Lens", "Focal length (mm)", "EditFocalLength", "0", real, NO_CHOICES,
     setting_range{0, 800, 5, "longer ones too"},
     "millimetres; 0: no lens, the radius and the focus depth blur", "the lens's focal length: blur from the distances"},
    {f_number, "f_number", true, "N", "Lens", "f-number", "EditFNumber", "2.8", real, NO_CHOICES,
     setting_range{0.7, 32, 0.1, "any above 0 too"}, "above 0", "the lens's aperture: f/N"},
    {focus_distance, "focus_distance", true, "M", "Lens", "Focus distance (m)", "EditFocusDistance", "0", real, NO_CHOICES,
     setting_range{0, 100, 0.1, "farther ones too"}, "metres, beyond the focal length; 0: the distance at the focus depth",
     "the distance the lens is focused at"},
    {sensor_width, "sensor_width", true, "MM", "Lens", "Sensor width (mm)", "EditSensorWidth", "36", real, NO_CHOICES,
     setting_range{4, 60, 0.1, "any above 0 too"},
     "millimetres, the sensor's longer side: 36 full frame (for 35 mm equivalents), 23.5 APS-C, 17.3 Four Thirds",
     "the width of the sensor the photo's longer side spans"},
    {subject, "subject", true, "X,Y,W,H", "Focus", "Select subject", nullptr, "", numbers, NO_CHOICES, NO_RANGE,
     "a rectangle around the subject in photo pixels", "find the subject in the rectangle and keep it sharp (a focus mask)"},
    {save_mask, "save_mask", true, "FILE", "Focus", "Save mask", nullptr, "", text, NO_CHOICES, NO_RANGE, "a PNG file",
     "write the focus mask that --subject finds"},
    {quality, "quality", true, "Q", "Output", "JPEG quality", nullptr, "90", integer, NO_CHOICES,
     setting_range{1, 100, 1, nullptr}, "whole number", "quality of a JPEG output"},
    {chroma, "chroma", true, "C", "Output", "JPEG chroma", nullptr, "420", choice, CHROMAS, NO_RANGE, "420 or 444",
     "colour resolution of a JPEG output: 420 halves it, 444 keeps it"},
    {bits, "bits", true, "B", "Output", "Bits per sample", nullptr, "8", choice, BITS, NO_RANGE, "8 or 16",
     "bits per sample of a PNG, TIFF or PPM output"},
    {output_profile, "output_profile", true, "P", "Output", "Output colours", nullptr, "keep", choice, OUTPUT_PROFILES,
     NO_RANGE, "keep or srgb", "keep the photo's colour profile, or convert the output to sRGB"},
    {strip_metadata, "strip_metadata", true, "", "Output", "Strip metadata", nullptr, "false", flag, NO_CHOICES,
     NO_RANGE, "on or off", "write no EXIF, XMP or IPTC into the output"},
}};
// clang-format on

constexpr bool rows_in_order()
{
    // setting_info indexes the table by the enumerator's number, so one row out of place would
    // give lookups the wrong setting. A row left out is caught too: the array's last element is
    // then zero-initialised, its id is 0, the radius, and that does not equal its index.
    for (std::size_t i = 0; i < SETTING_COUNT; ++i)
        if (static_cast<std::size_t>(TABLE[i].id) != i) return false;
    return true;
}
static_assert(rows_in_order(), "the table's rows follow the order of `setting`");

constexpr bool ranges_are_of_numbers()
{
    // The comparisons are negated so that a NaN fails them as well. stepped_text relies on both
    // rules: it divides by the step and clamps between the two ends.
    for (const setting_row& row : TABLE)
        if (row.range && (!(row.kind == real || row.kind == integer) || !(row.range->lowest < row.range->highest) ||
                          !(row.range->step > 0)))
            return false;
    return true;
}
static_assert(ranges_are_of_numbers(), "only numbers have a range, and it runs upward by a positive step");

// A range's ends as written in help and messages: "0.1 to 4".
std::string range_text(const setting_range& range)
{
    // %g writes at most 13 characters for a double, so two of them and the word between stay far
    // below 64. It rounds to six significant digits, so a range's end with more would not be shown
    // exactly.
    char written[64];
    std::snprintf(written, sizeof written, "%g to %g", range.lowest, range.highest);
    return written;
}

// The setting in a message: its caption with a lower-case initial, unless the caption starts
// with a capitalised word such as "JPEG".
std::string message_name(const setting_row& row)
{
    std::string name(trim_blanks(row.caption));
    // The second letter tells an ordinary word from an abbreviation: "Cat's eye" becomes "cat's
    // eye", while "JPEG quality" has a capital P and stays as it is. The size test comes first so
    // that name[1] is a real character.
    if (name.size() > 1 && name[0] >= 'A' && name[0] <= 'Z' && !(name[1] >= 'A' && name[1] <= 'Z'))
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

// A value read from the setting's text, refused when it lies beyond a range that refuses it.
double within_range(setting id, const std::string& text, double value)
{
    const setting_row& row = setting_info(id);
    // Refuses only when the row has a range without a `beyond` text: cats_eye, focus,
    // depth_of_field and quality. The test is "not inside", so both ends are accepted and a NaN is
    // refused. A cats_eye of "1.5" gives "The cat's eye must be 0 to 1, not 1.5.", quoting the
    // text as typed rather than the converted number.
    if (row.range && !row.range->beyond && !(value >= row.range->lowest && value <= row.range->highest))
        throw setting_conversion_error(
            id, "The " + message_name(row) + " must be " + range_text(*row.range) + ", not " + text + ".");
    // Values outside a range that has a `beyond` text pass unchanged: a radius of 250 comes back
    // as 250, although its range ends at 100.
    return value;
}

std::string lowered(std::string_view text)
{
    // Only A to Z are changed, whatever the locale, so the bytes of other characters stay as they
    // are and the comparisons with the table's words give the same result everywhere.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A flag's state, or nothing when the text names none.
std::optional<bool> parse_flag(const std::string& text)
{
    // The text is lowered but not trimmed, so "ON" is on, while "on" with a blank beside it names
    // no state.
    const std::string word = lowered(text);
    for (const char* on : {"true", "yes", "on", "1"})
        if (word == on) return true;
    for (const char* off : {"false", "no", "off", "0"})
        if (word == off) return false;
    // Neither list matched. The caller turns this into an error, so an unknown word is never taken
    // for off.
    return std::nullopt;
}

std::string joined_choices(std::span<const char* const> choices)
{
    // The last separator is " or ", the earlier ones are commas: "8" and "16" give "8 or 16", and
    // three entries give "a, b or c". A single choice gets no separator, and an empty list gives
    // an empty text.
    std::string out;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) out += i + 1 == choices.size() ? " or " : ", ";
        out += choices[i];
    }
    return out;
}

} // namespace

std::span<const setting_row, SETTING_COUNT> setting_table()
{
    // A view of the constant table itself, so the span and the rows reached through it stay valid
    // for the whole run of the program.
    return TABLE;
}

const setting_row& setting_info(setting id)
{
    // There is no bounds check: `id` must be one of the enumerators. The reference points into the
    // constant table and may be kept.
    return TABLE[static_cast<std::size_t>(id)];
}

const setting_row* find_setting_by_key(std::string_view key)
{
    // The key must match exactly, with its underscores and in lower case. This finds rows that
    // have no command line option as well, such as swirl_expansion.
    const auto found = std::find_if(TABLE.begin(), TABLE.end(), [&](const setting_row& row) { return key == row.key; });
    return found == TABLE.end() ? nullptr : &*found;
}

const setting_row* find_setting_by_option(std::string_view option)
{
    const auto found = std::find_if(TABLE.begin(), TABLE.end(), [&](const setting_row& row) {
        // The flag is tested first, so a row kept off the command line is not found even when the
        // text matches its key: "--swirl-expansion" gives null. The option's text is built from
        // the key for each row compared, so there is no second list of names to keep in step.
        return row.on_command_line && option == setting_option(row);
    });
    return found == TABLE.end() ? nullptr : &*found;
}

std::string setting_option(const setting_row& row)
{
    // Built from the key, not from the enumerator's name: num_blades has the key "blades" and so
    // becomes "--blades", and dimple_gamma becomes "--dimple-gamma".
    std::string option = std::string("--") + row.key;
    std::replace(option.begin(), option.end(), '_', '-');
    return option;
}

std::string setting_values(const setting_row& row)
{
    std::string values = row.rule;
    if (!row.range) return values;
    // A row may have an empty rule, as focus does; without this test its text would begin with a
    // separator. Focus gives "0 to 1" and quality gives "whole number; 1 to 100".
    if (!values.empty()) values += "; ";
    // "usually" marks a range that may be left, followed by what happens beyond it; a range that
    // refuses other values stands alone. The radius ends in "usually 1 to 100; larger ones too".
    values += row.range->beyond ? "usually " + range_text(*row.range) + "; " + row.range->beyond : range_text(*row.range);
    return values;
}

settings_texts::settings_texts()
{
    // Each row fills the entry of its own id, and the table has a row for every setting, so no
    // entry keeps the empty text by accident.
    for (const setting_row& row : TABLE) (*this)[row.id] = row.default_text;
}

double real_setting(const settings_texts& texts, setting id)
{
    // Asking for a setting of another kind is a mistake in the calling code, not in the user's
    // text, so it breaks the contract instead of throwing a conversion error.
    IMG_REQUIRE(setting_info(id).kind == setting_kind::real);
    double value = 0.0;
    try {
        value = str_to_float(texts[id]);
    } catch (const conversion_error& e) {
        // Thrown again with the same message but with the setting attached, so that a caller
        // converting many texts can tell which one failed. A handler for conversion_error still
        // catches it, since the new type derives from that one.
        throw setting_conversion_error(id, e.what());
    }
    return within_range(id, texts[id], value);
}

bool choice_of_words(const setting_row& row)
{
    // The first choice decides for the whole row. The fft_size list starts with "256" and so
    // counts as numbers although it ends in "Full resolution", which is why check_setting_text
    // treats that text separately.
    return row.kind == setting_kind::choice && !row.choices.empty() && !(row.choices[0][0] >= '0' && row.choices[0][0] <= '9');
}

std::string word_setting(const settings_texts& texts, setting id)
{
    const setting_row& row = setting_info(id);
    IMG_REQUIRE(choice_of_words(row));
    const std::string word = lowered(trim_blanks(texts[id]));
    // Returns the table's spelling and not the user's, so callers can compare the result directly:
    // "SRGB" gives "srgb".
    for (const char* choice : row.choices)
        if (word == choice) return choice;
    throw settings_error("must be " + std::string(row.rule) + ", not " + texts[id]);
}

std::int32_t integer_setting(const settings_texts& texts, setting id)
{
    // Choices are let in because most of their lists hold numbers. Whether the number is on the
    // list is not looked at here: an fft_size of "300" is returned as 300.
    IMG_REQUIRE(setting_info(id).kind == setting_kind::integer || setting_info(id).kind == setting_kind::choice);
    std::int32_t value = 0;
    try {
        value = str_to_int(texts[id]);
    } catch (const conversion_error& e) {
        throw setting_conversion_error(id, e.what());
    }
    // The range check works in double, which holds every 32-bit integer exactly, so the way there
    // and back changes no value.
    return static_cast<std::int32_t>(within_range(id, texts[id], value));
}

bool flag_setting(const settings_texts& texts, setting id)
{
    IMG_REQUIRE(setting_info(id).kind == setting_kind::flag);
    const std::optional<bool> on = parse_flag(texts[id]);
    if (!on) throw setting_conversion_error(id, "'" + texts[id] + "' is neither true nor false");
    return *on;
}

std::vector<double> numbers_setting(const settings_texts& texts, setting id)
{
    IMG_REQUIRE(setting_info(id).kind == setting_kind::numbers);
    std::vector<double> values;
    const std::string& text = texts[id];
    // An empty text means no numbers and has to leave here, because the loop below always converts
    // at least one piece. How many numbers a setting needs is not checked either; that is left to
    // the caller.
    if (trim_blanks(text).empty()) return values;
    // Split first: in some locales str_to_float takes the comma as the decimal separator.
    for (std::size_t start = 0;;) {
        // For "10,20" the first comma is at 2, so the piece is "10" and start becomes 3. The next
        // search finds none, and the piece runs to the end of the text because substr cuts its
        // length there. After a trailing comma start equals the text's length, which substr
        // accepts, so an empty piece goes to str_to_float.
        const std::size_t comma = text.find(',', start);
        try {
            values.push_back(str_to_float(text.substr(start, comma - start)));
        } catch (const conversion_error&) {
            // Quotes the whole list instead of the piece that failed, because the user typed it as
            // one text.
            throw setting_conversion_error(id, "'" + text + "' is not a list of numbers separated by commas");
        }
        if (comma == std::string::npos) return values;
        start = comma + 1;
    }
}

const char* flag_text(bool on)
{
    // Both words are among those that parse_flag knows, so a state written with this reads back
    // the same.
    return on ? "true" : "false";
}

void check_setting_text(const setting_row& row, const std::string& text)
{
    // The typed readers take a whole set of texts, so the text is tried in a set of defaults.
    // Their results are dropped; only whether they throw matters here, and the caller's own
    // settings are not touched.
    settings_texts probe;
    probe[row.id] = text;
    switch (row.kind) {
    case setting_kind::real:
        real_setting(probe, row.id);
        break;
    case setting_kind::integer:
        integer_setting(probe, row.id);
        break;
    case setting_kind::flag:
        flag_setting(probe, row.id);
        break;
    case setting_kind::text:
        // Nothing is refused for this kind, so the rules of rows such as depth_refine or grain
        // have to be applied where their texts are used.
        break;
    case setting_kind::numbers:
        numbers_setting(probe, row.id);
        break;
    case setting_kind::choice: {
        // Must come before the integer is read: "full" is an accepted size but no number, and
        // would end in a conversion error.
        if (row.id == setting::fft_size && names_full_resolution(text)) break;
        if (choice_of_words(row)) {
            word_setting(probe, row.id);
            break;
        }
        // The converted number is compared through its plain decimal text, so what counts is the
        // value and not how the user wrote it. An fft_size of "300" converts but is not listed,
        // and the message then names the rule.
        const std::int32_t value = integer_setting(probe, row.id);
        const bool listed = std::any_of(row.choices.begin(), row.choices.end(),
                                        [&](const char* c) { return std::to_string(value) == c; });
        if (!listed) throw settings_error("must be " + std::string(row.rule) + ", not " + text);
        break;
    }
    }
}

bool names_full_resolution(const std::string& text)
{
    // Accepts the short word or the full name, and nothing between: "FULL" matches, "full res"
    // does not.
    const std::string word = lowered(trim_blanks(text));
    return word == "full" || word == lowered(FULL_RESOLUTION);
}

bool begins_full_resolution(const std::string& text)
{
    const std::string word = lowered(trim_blanks(text));
    // The empty text has to be excluded because every text starts with it. "ful" and "full r" are
    // beginnings; "fully" is not. "full" satisfies both this function and names_full_resolution.
    return !word.empty() && lowered(FULL_RESOLUTION).starts_with(word);
}

std::optional<std::uint32_t> read_fft_size(const std::string& text)
{
    // The two failures stay apart: a text that is no integer throws from here, while a number that
    // is not listed, such as 300, gives nothing.
    const std::int32_t size = str_to_int(text);
    // Only listed sizes reach the cast, and all of them are positive, so a negative number is
    // refused instead of wrapping round to a huge unsigned one.
    for (const char* accepted : FFT_SIZES)
        if (std::to_string(size) == accepted) return static_cast<std::uint32_t>(size);
    return std::nullopt;
}

std::optional<std::uint32_t> read_working_size(const std::string& text)
{
    // The words are tried first, since read_fft_size would throw for them. 0 is free to stand for
    // the full resolution because it is not among FFT_SIZES: a typed "0" is refused and cannot be
    // mistaken for it.
    if (names_full_resolution(text)) return 0;
    return read_fft_size(text);
}

std::string working_size_text(std::uint32_t size)
{
    // The reverse of read_working_size for accepted sizes: 0 gives "Full resolution" and 512 gives
    // "512". Other numbers are written out without a check.
    return size == 0 ? FULL_RESOLUTION : std::to_string(size);
}

std::string fft_size_refused_message(const std::string& text)
{
    // For "300" this reads "The FFT size must be 256, 512, 1024, 2048, 4096 or Full resolution,
    // not 300."
    return "The FFT size must be " + joined_choices(WORKING_SIZES) + ", not " + text + ".";
}

bokeh_params_t read_bokeh_params(const settings_texts& texts)
{
    // The order of the reads decides which setting is reported when several texts are bad, so
    // moving a line changes the message the user sees. The dimple's centre is read before its
    // edge, unlike in the table. All twelve ranges have a `beyond` text, so no number is refused
    // for its size here: a radius of 0 is passed on, and only a text that does not convert throws.
    bokeh_params_t params;
    params.radius = real_setting(texts, setting::radius);
    params.aspect_ratio = real_setting(texts, setting::aspect_ratio);
    params.aspect_angle_deg = real_setting(texts, setting::aspect_angle);
    params.edge_intensity = real_setting(texts, setting::edge_intensity);
    params.center_intensity = real_setting(texts, setting::center_intensity);
    params.gamma = real_setting(texts, setting::gamma);
    params.dimple_center_intensity = real_setting(texts, setting::dimple_center_intensity);
    params.dimple_edge_intensity = real_setting(texts, setting::dimple_edge_intensity);
    params.dimple_gamma = real_setting(texts, setting::dimple_gamma);
    params.num_blades = real_setting(texts, setting::num_blades);
    params.blade_curvature = real_setting(texts, setting::blade_curvature);
    params.blade_angle_deg = real_setting(texts, setting::blade_angle);
    return params;
}
