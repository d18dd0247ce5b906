#pragma once

#include "depth_cache.h"
#include "fftimage.h"
#include "fix_fft.h"
#include "float_convolution.h"
#include "focus_map.h"
#include "photo.h"
#include "photo_file.h"
#include "rgb8_image.h"
#include "run_stages.h"
#include "settings.h"
#include "working_pictures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The four complex planes of a run on the square picture.
struct run_planes {
    fft_image_t channel_planes[3];     // red, green, blue
    fft_image_t kernel_plane;
};

// The state of one opened picture. Plain values; picture_session is their only writer.
struct picture_state {
    bool image_loaded = false;         // a picture has been opened and prepared
    photo source;                      // the opened photo, upright at full size, never modified
    working_picture working;           // the one working picture, processed in place, and its shown window
    run_planes planes;
    std::string opened_path;           // the file the picture was read from, as the file system names it
};

// A picture read and prepared but not yet in place: everything that can fail is done,
// so putting it in place cannot fail and a refusal on the way changes nothing.
struct prepared_picture {
    std::optional<photo> source;       // a newly opened photo; nothing when the opened one stays
    std::string opened_path;           // with a newly opened photo: its file
    working_picture working;
    fix_fft_table_t fft_table;         // the sine table for working.fft_size, built ahead; none at full resolution
    run_planes planes;                 // planes for the first run, made while the photo was read; or empty
};

// The FFT size `size` with its sine table, for a prepared picture; throws out_of_memory_error.
fix_fft_table_t fft_table_of_size(std::uint32_t size);

// The opened picture, its preparation at the FFT size, the apply runs, what the window
// shows and what is saved: the road of a picture that the desktop program and marvane-cli
// both take.
class picture_session {
public:
    // No picture yet; the next one is prepared at the panel's default size.
    picture_session();

    // Reads the file at `path` (any format photo_file.h reads, told by its content) with its
    // metadata and the depth map it carries (found, but decoded only by a run that uses it), and prepares it at the size `fft_size_text`, with
    // the planes of a run at that size made on another core meanwhile (unless the session's own
    // fit, or memory is short for them and the photo both); nothing changes yet. Throws
    // file_error, picture_format_error, conversion_error for a size that is no integer,
    // user_error for a refused size, out_of_memory_error.
    prepared_picture read(const std::string& path, const std::string& fft_size_text) const;

    // The same for a decoded photo opened from `path`.
    prepared_picture take(photo opened, const std::string& path, const std::string& fft_size_text) const;

    // The opened picture prepared again at `fft_size_text`, which Revert and a change of
    // the size do: nothing when the size is refused; conversion_error when it is no integer;
    // no_picture_error before a picture is opened.
    std::optional<prepared_picture> prepare_again(const std::string& fft_size_text) const;

    // Puts a prepared picture in place: working picture, display size and FFT size, and for
    // a newly opened one the source photo and its name. The picture is then loaded.
    void commit(prepared_picture&& prepared) noexcept;

    // read and commit.
    void open(const std::string& path, const std::string& fft_size_text);

    // prepare_again and commit; false, changing nothing, when the size is refused.
    bool prepare(const std::string& fft_size_text);

    // The FFT size in use: the working picture's, or before any picture the last one chosen
    // (the panel's default at first); 0 at full resolution. A run sets the engine's
    // FFT_SIZE_ to it (times the swirl's expansion) and back, so sessions may take turns.
    std::uint32_t fft_size() const;

    // Chooses the size the next opened picture is prepared at (0: full resolution); FFT_SIZE_
    // takes it when that picture is put in place. Only without a picture: a loaded one takes a
    // new size by being prepared again at it.
    void choose_fft_size(std::uint32_t size);

    // The path the next run with `texts` takes: floating point at full resolution, with
    // linear light or with a source of focus, the specified path otherwise. Throws conversion_error for a flag that
    // does not read.
    run_kind next_run_kind(const settings_texts& texts) const;

    // One "Apply Bokeh to Image" run on the working picture, reporting each stage of its
    // list (run_stages(next_run_kind(texts))) and, on the floating-point path, each tile of
    // the blur (each layer with a source of focus). Reads and checks every text, and reads the
    // focus maps, before anything changes (no_picture_error comes after the texts of the first
    // reading, as the panel reads them); on any early end, an exception thrown by an observer
    // included, the picture and FFT_SIZE_ are as they were.
    void apply(const settings_texts& texts, const stage_observer& observer,
               const progress_observer& tiles = {});

    // apply for `texts` that name a source of focus, with `radii` (one per pixel of the working
    // picture, signed as focus_radii's) in place of those the sources would give, which are not
    // read, and the cat's-eye's frame that of the photo at `frame`: the layered run, which the
    // live preview makes on a part of the picture with the radii and frame of the whole.
    // Throws as apply.
    void apply_with_radii(const settings_texts& texts, const std::vector<float>& radii, const picture_placement& frame,
                          const stage_observer& observer, const progress_observer& tiles = {});

    // Where the photo lies in the working picture; requires a loaded picture.
    picture_placement placement() const;

    // Where the photo lies in a grid laid over the shown window as `grid` lays a photo in a
    // working picture: the shown window's pixel (u, v) is the grid's ((u + grid.left) *
    // grid.scale, (v + grid.top) * grid.scale); the grid's photo size is not read. Requires a
    // loaded picture.
    picture_placement placement_over_shown(const picture_placement& grid) const;

    // The depth (0..1, 1 nearest) at the photo's pixel (x, y) of the depth map `texts` name:
    // what clicking there sets the focus to. Throws as read_focus_settings and depth_at,
    // no_picture_error before a picture is opened.
    double depth_at(const settings_texts& texts, int x, int y) const;

    // The focus_radii of the opened photo at `place`. Its depth map and its focus mask are each
    // read once and kept decoded, and at the last few places, while their files and the settings
    // shaping them stay as they are (depth_cache); opening another photo forgets them, and a mask
    // made in the program replaces the one kept.
    std::vector<float> focus_radii(const focus_settings& focus, double radius, const picture_placement& place) const;

    // Gives the opened photo a focus mask of its own size made in the program, which the
    // `mask` setting names as EMBEDDED_DEPTH; opening another photo drops it.
    void set_made_mask(depth_map mask);

    // The opened photo's file carries a depth map of its own.
    bool has_embedded_depth() const { return state_.source.depth || state_.source.carried_depth; }

    // What the window shows: the centred display-size window of the working picture, with
    // alpha composited over white, in the photo's own colours.
    rgb8_image display_pixels() const;

    // What the window shows converted from the photo's colour profile to sRGB, for the screen;
    // and the same of a prepared picture, before it is put in place.
    rgb8_image screen_pixels() const;
    rgb8_image screen_pixels(const prepared_picture& prepared) const;
    // Pixels in the photo's own colours converted to sRGB, as screen_pixels converts them.
    rgb8_image screen_colours(rgb8_image pixels) const;

    // What the window shows as pixels of `bits` (8 or 16) per sample, alpha kept: what is
    // saved, before it is encoded. no_picture_error before a picture is opened.
    pixel_buffer result_pixels(int bits) const;

    // The file of `format` holding what the window shows, with the settings' output options
    // (quality, chroma, bits, output_profile, strip_metadata), the photo's colour profile (or,
    // with output_profile srgb, the pixels converted to sRGB through lcms2 with its sRGB profile
    // and EXIF ColorSpace sRGB) and, unless stripped, its metadata set upright and to the saved
    // size. What had to be dropped on the way is added to `warnings`. Throws conversion_error or
    // settings_error for an output option that is refused, picture_format_error, no_picture_error.
    std::vector<std::uint8_t> encoded_result(picture_format format, const settings_texts& texts,
                                             std::vector<std::string>& warnings) const;

    // The opened photo at its own size, run once with `texts` (its lengths in working pixels
    // scaled to the photo by settings_at_size, so that it looks as the window shows it) and
    // encoded as encoded_result encodes: what "Export Full Resolution..." writes. The working
    // picture stays as it is; stages and tiles are reported as apply reports those of a
    // floating-point run. Throws as apply and encoded_result do.
    std::vector<std::uint8_t> full_resolution_result(picture_format format, const settings_texts& texts,
                                                     const stage_observer& observer, const progress_observer& tiles,
                                                     std::vector<std::string>& warnings) const;

    // The longer side of what the window shows, in working pixels; requires a loaded picture.
    std::int32_t shown_length() const;

    // What was dropped while the photo was opened (damaged metadata, a broken profile).
    const std::vector<std::string>& open_warnings() const { return state_.source.warnings; }

    // The name a save is proposed under: "_marvane" inserted before the first ".jp" (any
    // case) of the opened file's name, folders above it left alone; empty before any file.
    std::string proposed_save_name() const;

    bool image_loaded() const { return state_.image_loaded; }
    const picture_state& state() const { return state_; }

private:
    std::optional<prepared_picture> prepared_from(const photo& source, const std::string& fft_size_text) const;
    // The size of the planes to make while a photo prepared at `fft_size_text` is read: nothing at
    // full resolution, for a text that does not read, for small planes, or when the session's fit.
    std::optional<std::uint32_t> size_of_new_planes(const std::string& fft_size_text) const;
    // read() with edge x edge planes made on another core while the photo is decoded.
    prepared_picture read_making_planes(const std::string& path, const std::string& fft_size_text,
                                        std::uint32_t edge) const;

    picture_state state_;
    mutable depth_cache depths_;  // what the photo's depth map reads as, kept between the calls
    mutable depth_cache masks_;   // what the focus mask reads as, kept likewise
};

// The photo in the bytes of the file `name`, with the depth map it carries when it carries one,
// still coded (find_embedded_depth, its budget embedded_depth_budget): what picture_session::read opens, also for bytes from elsewhere than a file (take them).
photo decode_photo_and_depth(const std::string& name, const std::vector<std::uint8_t>& bytes);

// The proposed save name for a file opened from `opened_path`.
std::string proposed_save_name(const std::string& opened_path);
