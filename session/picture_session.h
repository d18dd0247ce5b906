#pragma once

#include "fftimage.h"
#include "ppmimage.h"
#include "rgb8_image.h"
#include "run_stages.h"
#include "settings.h"

#include <cstdint>
#include <optional>
#include <string>

// The state of one opened picture. Plain values; picture_session is their only writer.
struct picture_state {
    bool image_loaded = false;         // a picture has been opened and prepared
    ppm_image_t source_image;          // the opened picture at full size, never modified
    ppm_image_t work_image;            // FFT_SIZE_ square after preparing; processed in place
    std::int32_t display_width = 0;    // the shown window of work_image
    std::int32_t display_height = 0;
    fft_image_t channel_planes[3];     // red, green, blue
    fft_image_t kernel_plane;
    std::string opened_path;           // the file the picture was read from, as the file system names it
};

// A picture read and prepared but not yet in place: everything that can fail is done,
// so putting it in place cannot fail and a refusal on the way changes nothing.
struct prepared_picture {
    ppm_image_t source_image;          // a newly opened picture; empty when the opened one stays
    std::string opened_path;           // with a newly opened picture: its file
    ppm_image_t work_image;            // fft_size square
    std::int32_t display_width = 0;
    std::int32_t display_height = 0;
    std::uint32_t fft_size = 0;
};

// What the window shows of a prepared picture: the centred display-size window.
rgb8_image display_pixels(const prepared_picture& prepared);

// Reads a picture file: a binary PPM when it starts with "P6", JPEG data otherwise,
// whatever its name. Throws file_error or picture_format_error.
rgb8_image read_picture_file(const std::string& path);

// The opened picture, its preparation at the FFT size, the apply runs and what the window
// shows: the road of a picture that the desktop program and marvane-cli both take.
class picture_session {
public:
    // Reads the file at `path` and prepares it at the size `fft_size_text`; nothing changes
    // yet. Throws as read_picture_file, conversion_error for a size that is no integer,
    // user_error for a refused size, out_of_memory_error.
    prepared_picture read(const std::string& path, const std::string& fft_size_text) const;

    // The same for a decoded picture opened from `path`.
    prepared_picture take(const rgb8_image& picture, const std::string& path,
                          const std::string& fft_size_text) const;

    // The opened picture prepared again at `fft_size_text`, which Revert and a change of
    // the size do: nothing when the size is refused; conversion_error when it is no integer;
    // no_picture_error before a picture is opened.
    std::optional<prepared_picture> prepare_again(const std::string& fft_size_text) const;

    // Puts a prepared picture in place: working picture, display size and FFT_SIZE_, and
    // for a newly opened one the source picture and its name. The picture is then loaded.
    void commit(prepared_picture&& prepared) noexcept;

    // read and commit.
    void open(const std::string& path, const std::string& fft_size_text);

    // prepare_again and commit; false, changing nothing, when the size is refused.
    bool prepare(const std::string& fft_size_text);

    // The FFT size in use: the working picture's, or before any picture the last one chosen
    // (the panel's default at first). A run sets the engine's FFT_SIZE_ to it, so sessions
    // may take turns.
    std::uint32_t fft_size() const;

    // Chooses the size the next opened picture is prepared at. Only without a picture: a
    // loaded one takes a new size by being prepared again at it.
    void choose_fft_size(std::uint32_t size);

    // One "Apply Bokeh to Image" run on the working picture, reporting each stage. Reads and
    // checks every text before anything changes (no_picture_error comes after the texts of
    // the first reading, as the panel reads them); on any early end the picture and
    // FFT_SIZE_ are as they were.
    void apply(const settings_texts& texts, const stage_observer& observer);

    // What the window shows: the centred display-size window of the working picture.
    rgb8_image display_pixels() const;

    // The name a save is proposed under: "_marvane" inserted before the first ".jp" (any
    // case) of the opened file's name, folders above it left alone; empty before any file.
    std::string proposed_save_name() const;

    bool image_loaded() const { return state_.image_loaded; }
    const picture_state& state() const { return state_; }

private:
    std::optional<prepared_picture> prepared_from(const ppm_image_t& source, const std::string& fft_size_text) const;

    picture_state state_;
    std::uint32_t fft_size_ = read_fft_size(setting_info(setting::fft_size).default_text).value();
};

// The proposed save name for a file opened from `opened_path`.
std::string proposed_save_name(const std::string& opened_path);
