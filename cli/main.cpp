/*
 * Carries one command line from parsing to exit status. Settings are layered first; then the
 * output files are named and checked against each other and against the files to be read, before
 * any picture is made. A single photo's result, the aperture preview and the saved settings are
 * held in memory and written together. Photos bound for a folder or a pattern go to run_batch
 * after those files are written. Errors travel as exceptions to main, which turns them into a
 * message and a status.
 */
#include "aperture_preview.h"
#include "batch.h"
#include "blur_photo.h"
#include "buffer.h"
#include "command_line.h"
#include "error_report.h"
#include "focus_map.h"
#include "output_names.h"
#include "presets.h"
#include "progress_line.h"
#include "safe_file.h"
#include "settings.h"
#include "settings_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The status for any exception but usage_error, and for a batch whose run_batch returns more than
// 0.
constexpr int EXIT_USER_ERROR = 1;
constexpr int EXIT_USAGE = 2;

// A file to write once every output has been made.
struct output_file {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// A file the run writes or reads, with the words that name it in a refusal.
struct named_file {
    std::string name;
    std::string role;
};

std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The format `name` is written in: what --format says, which the name must not contradict,
// else what the name ends in.
picture_format format_for_output(const std::string& name, std::optional<picture_format> chosen, const std::string& role)
{
    // Standard output has no ending to read a format from, so "-" needs --format.
    const std::optional<picture_format> named = name == "-" ? std::nullopt : format_for_name(name);
    if (chosen && named && *named != *chosen) throw usage_error(role + " " + name + " names another format than --format");
    if (chosen) return *chosen;
    if (named) return *named;
    throw usage_error(role + " must end in .jpg, .jpeg, .png, .tif, .tiff, .heic, .heif, .avif or .ppm (or give --format): " + name);
}

// Repeats each grey byte as red, green and blue: 7, 9 becomes 7, 7, 7, 9, 9, 9. The caller passes
// width * height bytes.
rgb8_image grey_picture(const std::vector<std::uint8_t>& grey, int width, int height)
{
    rgb8_image picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.reserve(grey.size() * 3);
    for (const std::uint8_t g : grey) picture.pixels.insert(picture.pixels.end(), {g, g, g});
    return picture;
}

// The aperture preview in the format its name ends in.
std::vector<std::uint8_t> preview_file(const settings_texts& texts, const std::string& name)
{
    // --format does not reach the preview: no chosen format is passed, so its name must end in a
    // known one, and "-" is refused.
    const picture_format format = format_for_output(name, std::nullopt, "--preview");
    const rgb8_image grey =
        grey_picture(aperture_preview(read_bokeh_params(texts), PREVIEW_WIDTH, PREVIEW_HEIGHT), PREVIEW_WIDTH, PREVIEW_HEIGHT);
    return encode_photo(format, photo_of(grey).pixels, {}, save_options{});
}

// Refuses two outputs that reach one file, and an output that would replace a file the run
// reads unless the run may overwrite.
void check_names(const std::vector<named_file>& outputs, const std::vector<named_file>& inputs, bool overwrite)
{
    // Identities are taken once per output and then compared in pairs, so a.jpg and ./a.jpg
    // collide. So do the results of x/a.jpg and y/a.jpg sent to one folder in one format, and
    // --overwrite does not lift that refusal.
    std::vector<file_identity> written;
    for (const named_file& output : outputs) written.push_back(identity_of(output.name));
    for (std::size_t a = 0; a < outputs.size(); ++a)
        for (std::size_t b = a + 1; b < outputs.size(); ++b)
            if (written[a] == written[b])
                throw usage_error(outputs[a].role + " and " + outputs[b].role + " name the same file: " + outputs[b].name);
    if (overwrite) return;
    for (const named_file& input : inputs) {
        const file_identity read = identity_of(input.name);
        for (std::size_t a = 0; a < outputs.size(); ++a)
            if (written[a] == read)
                throw usage_error(outputs[a].role + " " + outputs[a].name + " would replace " + input.role + " " + input.name +
                                  ", which the run reads; --overwrite allows it");
    }
}

// The files the run reads, but standard input.
std::vector<named_file> inputs_of(const options& opts, const settings_texts& texts)
{
    std::vector<named_file> inputs;
    for (const std::string& photo : opts.inputs)
        if (photo != "-") inputs.push_back({photo, "the photo"});
    if (!texts[setting::depth].empty() && texts[setting::depth] != EMBEDDED_DEPTH)
        inputs.push_back({texts[setting::depth], "the depth map"});
    if (!texts[setting::mask].empty()) inputs.push_back({texts[setting::mask], "the mask"});
    if (!opts.settings_file.empty()) inputs.push_back({opts.settings_file, "the settings file"});
    return inputs;
}

int run(const options& opts)
{
    // Later layers win: defaults, settings file, preset, then single options. `named` collects the
    // settings that were given and serves only to decide bits_given.
    settings_texts texts = cli_defaults();
    std::vector<setting> named;
    if (!opts.settings_file.empty()) named = read_settings_file(opts.settings_file, texts);
    if (!opts.preset.empty()) {
        // The preset takes the file's place, and names no output option such as the bits.
        texts = with_preset(texts, preset_named(opts.preset));
        // Bits named only in the settings file no longer count as given; an option below can still
        // name them.
        named.clear();
    }
    for (const setting_option_value& given : opts.settings) {
        texts[given.id] = given.text;
        named.push_back(given.id);
    }
    const bool bits_given = std::find(named.begin(), named.end(), setting::bits) != named.end();
    // An existing folder counts even without a trailing slash, so a single photo sent there also
    // goes through the batch.
    const bool batch = names_many_files(opts.output);
    if (opts.inputs.size() > 1 && !batch)
        throw usage_error("several photos go to -o FOLDER/ or to a PATTERN such as '{stem}_bokeh.{ext}', not to one file");

    // Names and formats of all photos are settled in this loop, so a name that contradicts
    // --format or has no known ending stops the run before any photo is blurred. "-" stays out of
    // `outputs` because it has no file to collide with.
    std::vector<batch_photo> photos;
    std::vector<named_file> outputs;
    for (const std::string& input : opts.inputs) {
        const std::string output = output_name(opts.output, input, opts.format);
        const std::string role = batch ? "the result of " + (input == "-" ? std::string("standard input") : input) : "OUTPUT";
        photos.push_back({{input, format_for_output(output, opts.format, role), texts, bits_given, opts.runs}, output});
        if (output != "-") outputs.push_back({output, role});
    }
    if (!opts.preview.empty()) outputs.push_back({opts.preview, "--preview"});
    if (!opts.save_settings.empty() && opts.save_settings != "-") outputs.push_back({opts.save_settings, "--save-settings"});
    check_names(outputs, inputs_of(opts, texts), opts.overwrite);

    progress_line line;
    stage_clock clock;
    const auto lap = [&](const std::string& stage) {
        const std::string timing = clock.lap(stage);
        if (opts.timings) line.message(timing);
    };
    std::vector<output_file> files;
    std::vector<std::uint8_t> standard_output;
    if (!opts.save_settings.empty()) {
        // Bits no option names follow each photo; a saved file must not fix them.
        std::vector<std::uint8_t> saved =
            bytes_of(format_settings(texts, bits_given ? std::vector<setting>{} : std::vector<setting>{setting::bits}));
        if (opts.save_settings == "-")
            standard_output = std::move(saved);
        else
            files.push_back({opts.save_settings, std::move(saved)});
    }
    if (!opts.preview.empty()) {
        files.push_back({opts.preview, preview_file(texts, opts.preview)});
        lap("aperture preview");
    }
    // At most one photo can be here, since several without a batch were refused above. An empty
    // list makes no result, and only the preview or the settings are written.
    if (!batch && !photos.empty()) {
        std::vector<std::string> warnings;
        std::vector<std::uint8_t> result =
            blurred_photo(photos.front().request, [&](double fraction) { line.show(fraction); }, lap, warnings);
        for (const std::string& warning : warnings) line.message("marvane-cli: warning: " + warning);
        if (photos.front().output == "-")
            standard_output = std::move(result);
        else
            files.push_back({photos.front().output, std::move(result)});
    }

    // Every file is staged before the first is committed, so an exception while staging leaves
    // none of them committed. Standard output is written last, after the commits.
    std::vector<staged_file> staged;
    for (const output_file& file : files) staged.push_back(stage_file(file.path, file.bytes.data(), file.bytes.size()));
    for (staged_file& file : staged) file.commit();
    if (!standard_output.empty()) write_standard_output(standard_output);
    if (!batch) {
        lap("write");
        return 0;
    }

    // Only a name ending in '/' has its folder made here; any other batch output is an existing
    // folder or a pattern.
    if (opts.output.ends_with('/')) std::filesystem::create_directories(opts.output);
    return run_batch(photos, opts.jobs > 0 ? opts.jobs : default_jobs(photos.size()), opts.timings) > 0 ? EXIT_USER_ERROR : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The engine's kept blocks go back before each photo is encoded: marking them free first buys nothing.
    plane_blocks_keep_pages();
    // usage_error must be caught before the catch-all to get the usage text and status 2. An empty
    // result from parse_arguments means that help or the version was printed, which counts as
    // success.
    try {
        if (const std::optional<options> opts = parse_arguments(argc, argv)) return run(*opts);
        return 0;
    } catch (const usage_error& e) {
        std::fprintf(stderr, "marvane-cli: %s\n%s", e.what(), USAGE);
        return EXIT_USAGE;
    } catch (...) {
        std::fprintf(stderr, "marvane-cli: %s\n", report_of(std::current_exception()).text.c_str());
        return EXIT_USER_ERROR;
    }
}
