#pragma once

#include "aperture.h"
#include "fftimage.h"
#include "ppmimage.h"
#include "rgb8_image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The application state of one opened picture, shared by the desktop program and
// marvane-cli. Plain values; the functions below are the only writers.
struct picture_state {
    bool image_loaded = false;         // a picture has been opened and prepared once
    ppm_image_t source_image;          // the opened picture at full size, never modified
    ppm_image_t work_image;            // FFT_SIZE_ square after preparing; processed in place
    std::int32_t display_width = 0;    // the shown window of work_image
    std::int32_t display_height = 0;
    fft_image_t channel_planes[3];     // red, green, blue
    fft_image_t kernel_plane;
};

// The settings panel's entries as the user typed them (defaults are the panel's).
struct panel_texts {
    std::string radius = "20";
    std::string aspect_ratio = "1.0";
    std::string aspect_angle = "0";
    std::string edge_intensity = "255";
    std::string center_intensity = "64";
    std::string gamma = "3";
    std::string dimple_edge_intensity = "0";
    std::string dimple_center_intensity = "64";
    std::string dimple_gamma = "3";
    std::string num_blades = "0";
    std::string blade_curvature = "0.0";
    std::string blade_angle = "0";
    std::string fft_size = "512";
    std::string threshold = "255";
    std::string boost = "0";
    bool clarify = false;
    std::string iterations = "5";
    bool swirl = false;
    std::string swirl_a = "-4";
    std::string swirl_b = "2";
    std::string swirl_expansion = "2";
};

// The twelve aperture texts converted in the panel's order; throws conversion_error
// at the first text that does not convert.
bokeh_params_t read_bokeh_params(const panel_texts& texts);

// The settings panel's aperture preview: width x height grey levels, row-major, with the
// aperture centre on column and row width / 2. Each grey is the intensity truncated to an
// integer (0 for values beyond 64 bits, infinity and not-a-number) shown by its low eight
// bits, so intensities above 255 wrap. Throws as bokeh_intensity does.
std::vector<std::uint8_t> aperture_preview(const bokeh_params_t& params, int width, int height);
inline constexpr int PREVIEW_WIDTH = 137;
inline constexpr int PREVIEW_HEIGHT = 142;

// The FFT-size rule: the text converted as an integer (conversion_error when it is
// none); an accepted size (256, 512, 1024, 2048, 4096) or nothing when refused.
std::optional<std::uint32_t> read_fft_size(const std::string& text);

// Replaces source_image by the decoded picture. image_loaded is not changed.
void load_source(picture_state& state, const rgb8_image& picture);

// Rebuilds work_image and the display size from source_image at the FFT size in
// `fft_size_text`. Returns false, changing nothing, when the size is refused;
// throws conversion_error when it is no integer. Requires a source picture.
bool prepare_picture(picture_state& state, const std::string& fft_size_text);

// One "Apply Bokeh to Image" run on work_image. `advance` is called after each
// stage (11 times in a complete run). Reads and checks every text before anything
// changes; throws imaging_error("Must load image file first.") without a picture.
// On any early end FFT_SIZE_ holds the chosen size again.
void apply_bokeh(picture_state& state, const panel_texts& texts, const std::function<void()>& advance);

// What the window shows: the centred display-size window of work_image.
rgb8_image display_pixels(const picture_state& state);

// The proposed save name: "_marvane" inserted before the first ".jp" (any case)
// of the file name; folders above it are left alone.
std::string proposed_save_name(const std::string& opened_path);

// The program's own message when a command needs a picture.
inline constexpr const char* MUST_LOAD_IMAGE_MESSAGE = "Must load image file first.";
