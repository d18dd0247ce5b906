#include "jpeg.h"
#include "picture.h"
#include "pnm.h"
#include "textconv.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int EXIT_USER_ERROR = 1;
constexpr int EXIT_USAGE = 2;

const char* const USAGE = "usage: marvane-cli INPUT -o OUTPUT [options]\n"
                          "       marvane-cli --preview FILE.ppm [aperture options]\n";

const char* const HELP =
    "Simulates the out-of-focus blur of a camera lens (bokeh) on a photograph.\n"
    "\n"
    "INPUT is a JPEG file (or a binary 8-bit PPM). It is brought to a square working\n"
    "picture of the FFT size, blurred with the aperture below, and the visible part is\n"
    "written to OUTPUT: .jpg/.jpeg as JPEG quality 90, .ppm as binary PPM (exact).\n"
    "Values are read like the desktop program's settings panel; its defaults apply.\n"
    "\n"
    "Picture:\n"
    "  -o, --output FILE            where to write the result\n"
    "  --fft-size N                 working size: 256, 512, 1024, 2048 or 4096 (512)\n"
    "  --runs N                     apply the blur N times; 0 writes the prepared picture (1)\n"
    "Aperture:\n"
    "  --radius R                   radius in pixels of the working picture (20)\n"
    "  --aspect-ratio A             stretch along the turned horizontal axis (1.0)\n"
    "  --aspect-angle DEG           turn of the stretch (0)\n"
    "  --edge-intensity I           disk brightness at the rim (255)\n"
    "  --center-intensity I         disk brightness at the centre (64)\n"
    "  --gamma G                    exponent of the disk profile (3)\n"
    "  --dimple-edge-intensity I    dimple brightness at the rim (0)\n"
    "  --dimple-center-intensity I  dimple brightness at the centre (64)\n"
    "  --dimple-gamma G             exponent of the dimple profile (3)\n"
    "  --blades N                   number of aperture blades, 1.01 or less for none (0)\n"
    "  --blade-curvature C          0 straight blades, 1 round (0.0)\n"
    "  --blade-angle DEG            turn of the blade polygon (0)\n"
    "Highlights:\n"
    "  --threshold T                a pixel with a channel at or above T is bright (255)\n"
    "  --boost B                    multiply bright pixels by B; 0 skips the stage (0)\n"
    "  --clarify                    thin bright regions before boosting\n"
    "  --iterations N               most clarify passes, also limited by the radius (5)\n"
    "Swirly bokeh:\n"
    "  --swirl                      warp radially around the blur\n"
    "  --swirl-a A, --swirl-b B     the swirl profile's parameters (-4, 2)\n"
    "Other:\n"
    "  --preview FILE.ppm           write the 137 x 142 aperture preview; with no INPUT,\n"
    "                               nothing else\n"
    "  --timings                    print the time of each stage to standard error\n"
    "  -h, --help                   show this help\n"
    "  --version                    show the version\n"
    "\n"
    "Exit status: 0 on success, 1 for an error in the input, a setting or the output\n"
    "(nothing is written then), 2 for a usage error.\n";

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct options {
    std::string input;
    std::string output;
    std::string preview;
    std::string runs = "1";
    bool timings = false;
    panel_texts texts;
};

// The options that take a text, and the panel entry each one fills.
std::map<std::string, std::string panel_texts::*> text_options()
{
    return {
        {"--fft-size", &panel_texts::fft_size},
        {"--radius", &panel_texts::radius},
        {"--aspect-ratio", &panel_texts::aspect_ratio},
        {"--aspect-angle", &panel_texts::aspect_angle},
        {"--edge-intensity", &panel_texts::edge_intensity},
        {"--center-intensity", &panel_texts::center_intensity},
        {"--gamma", &panel_texts::gamma},
        {"--dimple-edge-intensity", &panel_texts::dimple_edge_intensity},
        {"--dimple-center-intensity", &panel_texts::dimple_center_intensity},
        {"--dimple-gamma", &panel_texts::dimple_gamma},
        {"--blades", &panel_texts::num_blades},
        {"--blade-curvature", &panel_texts::blade_curvature},
        {"--blade-angle", &panel_texts::blade_angle},
        {"--threshold", &panel_texts::threshold},
        {"--boost", &panel_texts::boost},
        {"--iterations", &panel_texts::iterations},
        {"--swirl-a", &panel_texts::swirl_a},
        {"--swirl-b", &panel_texts::swirl_b},
    };
}

// Returns nothing when the command line only asked for help or the version.
std::optional<options> parse_arguments(int argc, char** argv)
{
    options parsed;
    const auto fields = text_options();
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
        if (name == "-h" || name == "--help") {
            std::cout << USAGE << "\n" << HELP;
            return std::nullopt;
        }
        if (name == "--version") {
            std::cout << "marvane-cli " MARVANE_VERSION "\n";
            return std::nullopt;
        }
        if (const auto field = fields.find(name); field != fields.end()) {
            parsed.texts.*(field->second) = value();
        } else if (name == "-o" || name == "--output") {
            parsed.output = value();
        } else if (name == "--preview") {
            parsed.preview = value();
        } else if (name == "--runs") {
            parsed.runs = value();
        } else if (name == "--clarify") {
            flag();
            parsed.texts.clarify = true;
        } else if (name == "--swirl") {
            flag();
            parsed.texts.swirl = true;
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
    if (parsed.input.empty() && parsed.preview.empty()) throw usage_error("no INPUT given");
    if (!parsed.input.empty() && parsed.output.empty()) throw usage_error("no OUTPUT given (-o FILE)");
    if (parsed.input.empty() && !parsed.output.empty()) throw usage_error("-o needs an INPUT");
    return parsed;
}

std::string lower_extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension = path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

bool is_ppm_output(const std::string& path)
{
    const std::string extension = lower_extension(path);
    if (extension == ".ppm") return true;
    if (extension == ".jpg" || extension == ".jpeg") return false;
    throw usage_error("OUTPUT must end in .jpg, .jpeg or .ppm: " + path);
}

// A binary PPM starts with "P6"; everything else is read as JPEG data.
rgb8_image read_input(const std::string& path)
{
    char magic[2] = {};
    std::ifstream(path, std::ios::binary).read(magic, 2);
    if (magic[0] == 'P' && magic[1] == '6') return ppm_file_read(path);
    return jpeg_read(path);
}

void write_output(const std::string& path, const rgb8_image& picture)
{
    if (is_ppm_output(path))
        ppm_file_write(path, picture);
    else
        jpeg_write(path, picture);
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
            std::fprintf(stderr, "%-24s %9.3f s\n", stage.c_str(), std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }

private:
    bool enabled_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A progress bar on standard error, drawn only when it is a terminal.
class progress_bar {
public:
    explicit progress_bar(int total_steps) : total_(total_steps), shown_(isatty(STDERR_FILENO) != 0) {}
    void step()
    {
        ++done_;
        if (!shown_) return;
        const int width = 40;
        const int filled = total_ > 0 ? done_ * width / total_ : width;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), total_ > 0 ? done_ * 100 / total_ : 100);
        std::fflush(stderr);
    }
    ~progress_bar()
    {
        if (shown_ && done_ > 0) std::fprintf(stderr, "\n");
    }
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

private:
    int total_;
    int done_ = 0;
    bool shown_;
};

constexpr const char* RUN_STAGES[] = {"planes and tables", "kernel synthesis", "kernel forward FFT",
                                      "swirl padding",     "highlights",       "swirl forward warp",
                                      "image to planes",   "forward FFT",      "spectral product",
                                      "inverse FFT",       "planes to image, unwarp"};
constexpr int STAGES_PER_RUN = static_cast<int>(sizeof RUN_STAGES / sizeof RUN_STAGES[0]);

int run(const options& opts)
{
    stage_clock clock(opts.timings);
    std::optional<rgb8_image> preview;
    if (!opts.preview.empty()) {
        preview = grey_picture(aperture_preview(read_bokeh_params(opts.texts), PREVIEW_WIDTH, PREVIEW_HEIGHT),
                               PREVIEW_WIDTH, PREVIEW_HEIGHT);
        clock.lap("aperture preview");
    }

    std::optional<rgb8_image> result;
    if (!opts.input.empty()) {
        const int runs = str_to_int(opts.runs);
        if (runs < 0) throw usage_error("--runs must be 0 or more");
        is_ppm_output(opts.output);

        picture_state state;
        load_source(state, read_input(opts.input));
        clock.lap("decode");
        if (!prepare_picture(state, opts.texts.fft_size))
            throw std::runtime_error("The FFT size must be 256, 512, 1024, 2048 or 4096, not " + opts.texts.fft_size + ".");
        state.image_loaded = true;
        clock.lap("prepare");

        progress_bar bar(runs * STAGES_PER_RUN);
        for (int r = 0; r < runs; ++r) {
            int stage = 0;
            apply_bokeh(state, opts.texts, [&] {
                bar.step();
                clock.lap(RUN_STAGES[stage++]);
            });
        }
        result = display_pixels(state);
    }

    if (result) {
        write_output(opts.output, *result);
        clock.lap("encode and write");
    }
    if (preview) ppm_file_write(opts.preview, *preview);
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
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "marvane-cli: Not enough memory.\n");
        return EXIT_USER_ERROR;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "marvane-cli: %s\n", e.what());
        return EXIT_USER_ERROR;
    }
}
