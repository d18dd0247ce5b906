#include "aperture_preview.h"
#include "error_report.h"
#include "photo_file.h"
#include "picture_session.h"
#include "pnm.h"
#include "presets.h"
#include "run_stages.h"
#include "safe_file.h"
#include "settings.h"
#include "settings_file.h"
#include "subject_mask.h"
#include "textconv.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int EXIT_USER_ERROR = 1;
constexpr int EXIT_USAGE = 2;
constexpr std::size_t HELP_TERM_WIDTH = 31;
constexpr std::size_t HELP_LINE_WIDTH = 79;

const char* const USAGE = "usage: marvane-cli INPUT -o OUTPUT [options]\n"
                          "       marvane-cli [--preview FILE.ppm] [--save-settings FILE] [options]\n";

const char* const INTRODUCTION =
    "Simulates the out-of-focus blur of a camera lens (bokeh) on a photograph.\n"
    "\n"
    "INPUT is a photo: JPEG, PNG, TIFF, HEIC/HEIF or binary PPM, told by its content.\n"
    "It is brought to a square working picture of the FFT size (or kept at its own\n"
    "size with --fft-size full), blurred with the aperture below, and the visible part\n"
    "is written to OUTPUT in the format its name ends in: .jpg/.jpeg, .png, .tif/.tiff\n"
    "or .ppm, with the photo's colour profile and (but for PPM) its metadata.\n"
    "Values are read like the desktop program's settings panel; its defaults apply.\n"
    "\n"
    "Files:\n"
    "  -o, --output FILE            where to write the result\n"
    "  --settings FILE              read settings from FILE (key = value lines); the\n"
    "                               options below override them\n"
    "  --save-settings FILE         write the settings in effect to FILE\n"
    "  --preset NAME                start from a preset of the desktop program's menu\n"
    "                               (--presets lists them); the options below override it\n"
    "  --preview FILE.ppm           write the 137 x 142 aperture preview\n"
    "  --runs N                     apply the blur N times; 0 writes the prepared picture (1)\n";

const char* const CLOSING =
    "Other:\n"
    "  --timings                    print the time of each stage to standard error\n"
    "  --presets                    list the presets' names, one a line\n"
    "  -h, --help                   show this help\n"
    "  --version                    show the version\n"
    "\n"
    "Every output is checked before any is written: when one cannot be written,\n"
    "none is.\n"
    "\n"
    "Exit status: 0 on success, 1 for an error in the input, a setting or the output\n"
    "(nothing is written then), 2 for a usage error.\n";

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One entry of the help: the term, then its description folded to the line width on
// lines indented under the first.
std::string help_entry(const std::string& term, const std::string& description)
{
    std::string out = "  " + term;
    out += term.size() + 2 < HELP_TERM_WIDTH ? std::string(HELP_TERM_WIDTH - term.size() - 2, ' ')
                                             : "\n" + std::string(HELP_TERM_WIDTH, ' ');
    std::size_t column = HELP_TERM_WIDTH;
    std::size_t start = 0;
    while (start < description.size()) {
        std::size_t end = description.find(' ', start);
        if (end == std::string::npos) end = description.size();
        const std::string word = description.substr(start, end - start);
        if (column > HELP_TERM_WIDTH && column + 1 + word.size() > HELP_LINE_WIDTH) {
            out += "\n" + std::string(HELP_TERM_WIDTH, ' ');
            column = HELP_TERM_WIDTH;
        } else if (column > HELP_TERM_WIDTH) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        start = end + 1;
    }
    return out + "\n";
}

// The settings' options under the headings of their panel groups.
std::string settings_help()
{
    std::string out;
    std::string group;
    for (const setting_row& row : setting_table()) {
        if (!row.on_command_line) continue;
        if (group != row.group) {
            group = row.group;
            out += group + ":\n";
        }
        const bool is_flag = row.kind == setting_kind::flag;
        std::string term = setting_option(row);
        if (is_flag)
            term += ", --no-" + term.substr(2);
        else
            term += std::string(" ") + row.value_name;
        const std::string fallback = is_flag                    ? (flag_setting(settings_texts{}, row.id) ? "on" : "off")
                                     : *row.default_text == '\0' ? "none"
                                                                  : row.default_text;
        const std::string values = is_flag ? "" : setting_values(row) + "; ";
        out += help_entry(term, std::string(row.help) + " (" + values + "default " + fallback + ")");
    }
    return out;
}

// A setting given on the command line, applied over the settings file.
struct setting_option_value {
    setting id;
    std::string text;
};

struct options {
    std::string input;
    std::string output;
    std::string preview;
    std::string settings_file;
    std::string save_settings;
    std::string preset;
    std::string runs = "1";
    bool timings = false;
    std::vector<setting_option_value> settings;
};

// Returns nothing when the command line only asked for help or the version.
std::optional<options> parse_arguments(int argc, char** argv)
{
    options parsed;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> attached;
        if (name.rfind("--", 0) == 0 && name.find('=') != std::string::npos) {
            attached = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
        }
        // Values are taken as they stand, so that negative numbers such as -4 work.
        const auto value = [&]() -> std::string {
            if (attached) return *attached;
            if (i + 1 >= argc) throw usage_error(name + " needs a value");
            return argv[++i];
        };
        const auto flag = [&] {
            if (attached) throw usage_error(name + " takes no value");
        };
        const setting_row* negated = name.rfind("--no-", 0) == 0 ? find_setting_by_option("--" + name.substr(5)) : nullptr;
        if (name == "-h" || name == "--help") {
            std::cout << USAGE << "\n" << INTRODUCTION << settings_help() << CLOSING;
            return std::nullopt;
        }
        if (name == "--version") {
            std::cout << "marvane-cli " MARVANE_VERSION "\n";
            return std::nullopt;
        }
        if (const setting_row* row = find_setting_by_option(name)) {
            if (row->kind == setting_kind::flag) {
                flag();
                parsed.settings.push_back({row->id, flag_text(true)});
            } else {
                parsed.settings.push_back({row->id, value()});
            }
        } else if (negated && negated->kind == setting_kind::flag) {
            flag();
            parsed.settings.push_back({negated->id, flag_text(false)});
        } else if (name == "-o" || name == "--output") {
            parsed.output = value();
        } else if (name == "--preview") {
            parsed.preview = value();
        } else if (name == "--settings") {
            parsed.settings_file = value();
        } else if (name == "--save-settings") {
            parsed.save_settings = value();
        } else if (name == "--preset") {
            parsed.preset = value();
        } else if (name == "--presets") {
            flag();
            for (const preset& look : builtin_presets()) std::cout << look.name << "\n";
            return std::nullopt;
        } else if (name == "--runs") {
            parsed.runs = value();
        } else if (name == "--timings") {
            flag();
            parsed.timings = true;
        } else if (name.size() > 1 && name[0] == '-') {
            throw usage_error("unknown option " + name);
        } else if (parsed.input.empty()) {
            parsed.input = name;
        } else {
            throw usage_error("more than one INPUT: " + parsed.input + " and " + name);
        }
    }
    if (parsed.input.empty() && parsed.preview.empty() && parsed.save_settings.empty())
        throw usage_error("no INPUT given");
    if (!parsed.input.empty() && parsed.output.empty()) throw usage_error("no OUTPUT given (-o FILE)");
    if (parsed.input.empty() && !parsed.output.empty()) throw usage_error("-o needs an INPUT");
    const std::pair<const std::string*, const char*> outputs[] = {
        {&parsed.output, "OUTPUT"}, {&parsed.preview, "--preview"}, {&parsed.save_settings, "--save-settings"}};
    for (const auto& [a, a_name] : outputs)
        for (const auto& [b, b_name] : outputs)
            if (a < b && !a->empty() && *a == *b) throw usage_error(std::string(a_name) + " and " + b_name + " name the same file");
    return parsed;
}

picture_format output_format(const std::string& path)
{
    const std::optional<picture_format> format = format_for_name(path);
    if (!format) throw usage_error("OUTPUT must end in .jpg, .jpeg, .png, .tif, .tiff or .ppm: " + path);
    return *format;
}

rgb8_image grey_picture(const std::vector<std::uint8_t>& grey, int width, int height)
{
    rgb8_image picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.reserve(grey.size() * 3);
    for (const std::uint8_t g : grey) picture.pixels.insert(picture.pixels.end(), {g, g, g});
    return picture;
}

// Per-stage wall times for --timings, printed in the order the stages ran.
class stage_clock {
public:
    explicit stage_clock(bool enabled) : enabled_(enabled) {}
    void lap(const std::string& stage)
    {
        const auto now = std::chrono::steady_clock::now();
        if (enabled_)
            std::fprintf(stderr, "%-42s %9.3f s\n", stage.c_str(), std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }

private:
    bool enabled_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A progress bar on standard error, drawn only when it is a terminal.
class progress_bar {
public:
    explicit progress_bar(std::size_t total_steps) : total_(total_steps), shown_(isatty(STDERR_FILENO) != 0) {}
    void step()
    {
        ++done_;
        draw(0.0);
    }
    // `part` of the next step is done: a long blur's tiles or layers.
    void within_step(std::size_t part, std::size_t parts) { draw(parts > 0 ? static_cast<double>(part) / static_cast<double>(parts) : 0.0); }
    ~progress_bar()
    {
        if (shown_ && done_ > 0) std::fprintf(stderr, "\n");
    }
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

private:
    void draw(double beyond)
    {
        if (!shown_) return;
        const double fraction = total_ > 0 ? std::min(1.0, (static_cast<double>(done_) + beyond) / static_cast<double>(total_)) : 1.0;
        const std::size_t width = 40;
        const auto filled = static_cast<std::size_t>(fraction * width);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                     static_cast<int>(fraction * 100));
        std::fflush(stderr);
    }

    std::size_t total_;
    std::size_t done_ = 0;
    bool shown_;
};

settings_texts settings_in_effect(const options& opts)
{
    settings_texts texts;
    if (!opts.settings_file.empty()) read_settings_file(opts.settings_file, texts);
    if (!opts.preset.empty()) texts = with_preset(texts, preset_named(opts.preset));
    for (const setting_option_value& given : opts.settings) texts[given.id] = given.text;
    return texts;
}

// A file to write once every output has been made.
struct output_file {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// What had to be dropped on the way, on standard error; the run goes on.
void warn(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings) std::fprintf(stderr, "marvane-cli: warning: %s\n", warning.c_str());
}

std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

int run(const options& opts)
{
    stage_clock clock(opts.timings);
    settings_texts texts = settings_in_effect(opts);
    if (!texts[setting::subject].empty() && !trim_blanks(texts[setting::mask]).empty())
        throw usage_error("--subject and --mask both give the focus mask: give one of them");
    if (!texts[setting::save_mask].empty() && texts[setting::subject].empty())
        throw usage_error("--save-mask writes the mask that --subject finds: give --subject too");
    std::vector<output_file> outputs;
    if (!opts.save_settings.empty()) outputs.push_back({opts.save_settings, bytes_of(format_settings(texts))});
    if (!opts.preview.empty()) {
        const rgb8_image preview = grey_picture(aperture_preview(read_bokeh_params(texts), PREVIEW_WIDTH, PREVIEW_HEIGHT),
                                                PREVIEW_WIDTH, PREVIEW_HEIGHT);
        outputs.push_back({opts.preview, ppm_encode(preview)});
        clock.lap("aperture preview");
    }
    if (!opts.input.empty()) {
        const int runs = str_to_int(opts.runs);
        if (runs < 0) throw usage_error("--runs must be 0 or more");
        const picture_format format = output_format(opts.output);

        picture_session session;
        session.open(opts.input, texts[setting::fft_size]);
        warn(session.open_warnings());
        clock.lap("decode and prepare");
        if (!texts[setting::subject].empty()) {
            const pixel_buffer& pixels = session.state().source.pixels;
            depth_map mask = subject_mask(
                pixels, subject_box_of(numbers_setting(texts, setting::subject), pixels.width, pixels.height));
            if (!texts[setting::save_mask].empty()) outputs.push_back({texts[setting::save_mask], mask_png(mask)});
            session.set_made_mask(std::move(mask));
            texts[setting::mask] = EMBEDDED_DEPTH;
            clock.lap("select subject");
        }

        progress_bar bar(static_cast<std::size_t>(runs) * run_stages(session.next_run_kind(texts)).size());
        for (int r = 0; r < runs; ++r)
            session.apply(
                texts,
                [&](run_stage finished) {
                    bar.step();
                    clock.lap(run_stage_name(finished));
                },
                [&](std::size_t done, std::size_t total) { bar.within_step(done, total); });
        // No run follows: the engine's kept blocks go back before the encoder takes its memory.
        plane_blocks_trim();
        std::vector<std::string> warnings;
        outputs.push_back({opts.output, session.encoded_result(format, texts, warnings)});
        warn(warnings);
        clock.lap("encode");
    }

    std::vector<staged_file> staged;
    for (const output_file& output : outputs)
        staged.push_back(stage_file(output.path, output.bytes.data(), output.bytes.size()));
    for (staged_file& file : staged) file.commit();
    clock.lap("write");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::optional<options> opts = parse_arguments(argc, argv);
        return opts ? run(*opts) : 0;
    } catch (const usage_error& e) {
        std::fprintf(stderr, "marvane-cli: %s\n%s", e.what(), USAGE);
        return EXIT_USAGE;
    } catch (...) {
        std::fprintf(stderr, "marvane-cli: %s\n", report_of(std::current_exception()).text.c_str());
        return EXIT_USER_ERROR;
    }
}
