#pragma once

#include "depth_map.h"
#include "photo.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// The focus mask painted in the program: strokes of brushes that keep sharp, blur or erase,
// rasterised in photo pixels over the mask that Select Subject or a mask file gave (the base),
// with their own undo and redo.

// What a stroke paints.
enum class mask_brush_kind {
    keep_sharp,  // towards 1: the photo stays sharp there
    blur,        // towards 0: blurred with the full radius, unless another source keeps it sharp
    erase,       // back to the base, as if never painted
};

// A brush: its kind, size and hardness, and whether its strokes snap to the photo's edges.
struct mask_brush {
    mask_brush_kind kind = mask_brush_kind::keep_sharp;
    double size = 40.0;      // the diameter, photo pixels; at least 1
    double hardness = 0.5;   // 0: coverage falls evenly from the line to the rim; 1: a hard rim
    bool snap = false;       // edge-aware: keeps to the colours under the stroke's line
};

// A point of a stroke in photo pixels: the pixel (i, j) spans [i, i + 1) x [j, j + 1).
struct mask_point {
    double x = 0.0;
    double y = 0.0;
};

// One stroke: a brush drawn along a line through `points` (one point: a dab).
struct mask_stroke {
    mask_brush brush;
    std::vector<mask_point> points;
};

// The smallest and largest brush sizes, photo pixels, and the edge-aware colour spread: a
// pixel whose colour lies within SNAP_SPREAD (Euclidean, 1 the full range of a channel) of the
// colour under the line is fully painted, one twice as far not at all.
inline constexpr double MIN_BRUSH_SIZE = 1.0;
inline constexpr double MAX_BRUSH_SIZE = 5000.0;
inline constexpr double SNAP_SPREAD = 0.12;

// The coverage (0..1) of `brush` at `distance` photo pixels from its line: 1 up to the hard
// core (hardness times the radius), falling linearly to 0 at the rim over at least one pixel,
// so that a hard rim is smooth: clamp((radius - distance) / max(1, radius * (1 - hardness))).
double brush_coverage(const mask_brush& brush, double distance);

// The coverage of `stroke` on the pixels of a `width` x `height` photo (row-major, 0 where it
// does not reach): each pixel's centre is as far from the line as its nearest point. With the
// brush's snapping, each pixel's coverage is also weighed by how near its colour in `pixels`
// is to the colour under the nearest point of the line (SNAP_SPREAD), then smoothed by a
// guided filter steered by the photo and kept within the brush. `pixels` may be null without
// snapping. Requires a brush size within MIN_BRUSH_SIZE..MAX_BRUSH_SIZE and at least one point.
std::vector<float> stroke_coverage(const mask_stroke& stroke, int width, int height, const pixel_buffer* pixels);

// The painted mask of one photo: a layer of paint over the base mask, and the undo and redo of
// its steps (strokes and loaded masks), kept within a byte budget.
class mask_painting {
public:
    // 256 MiB of undo: a few hundred large strokes at 20 megapixels.
    static constexpr std::size_t UNDO_BUDGET = std::size_t{256} << 20;

    // An unpainted mask of a `width` x `height` photo; nothing is allocated until a stroke.
    mask_painting(int width, int height, std::size_t undo_budget = UNDO_BUDGET);

    int width() const { return width_; }
    int height() const { return height_; }

    // The mask that painting refines (Select Subject's), of the photo's size; none: 0.
    void set_base(std::optional<depth_map> base);
    const std::optional<depth_map>& base() const { return base_; }

    // Paints `stroke` (see stroke_coverage; `pixels` is the photo, for snapping) as one step
    // that undo takes back; a stroke that covers nothing is no step and returns false.
    bool paint(const mask_stroke& stroke, const pixel_buffer* pixels);

    // Replaces the whole mask by `mask` (a file loaded, of the photo's size), as one step.
    void load(const depth_map& mask);

    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    // The mask before the newest step; false when there is none.
    bool undo();
    // The mask after the step undone last; false when there is none.
    bool redo();

    // A base is set or something has been painted since the photo was opened.
    bool any() const { return base_.has_value() || !alpha_.empty(); }

    // The mask (1 sharp): the paint where painted, the base (or 0) beneath, mixed by the paint's coverage.
    depth_map mask() const;

private:
    // The paint's coverage and its premultiplied value in `rect`, saved for undo and redo.
    struct step {
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<float> alpha, value;
        std::size_t bytes() const { return (alpha.size() + value.size()) * sizeof(float); }
    };

    // The planes on first paint.
    void allocate();
    // Exchanges the saved planes of `saved` with the painting's.
    void exchange(step& saved);
    // Puts the newest step of `from` back and keeps it at the end of `to`; false when `from` is empty.
    bool take_step(std::deque<step>& from, std::deque<step>& to);
    // Keeps a newly made `saved` step for undo, dropping what can no longer be redone.
    void record(step saved);

    int width_;
    int height_;
    std::size_t budget_;
    std::optional<depth_map> base_;
    std::vector<float> alpha_;  // the paint's coverage of each pixel; empty: unpainted
    std::vector<float> value_;  // its value times its coverage
    std::deque<step> undo_;     // oldest first
    std::deque<step> redo_;     // the next to redo last
    std::size_t bytes_ = 0;     // kept by undo_ and redo_
};

// `mask` averaged down (or sampled up) to `width` x `height` levels, 255 sharp: what the
// window tints.
std::vector<std::uint8_t> mask_levels(const depth_map& mask, int width, int height);

// `mask` as a 16-bit PNG file of grey pixels (red, green and blue alike, as Select Subject's
// masks are written), which the `mask` setting and mask_from_file read back.
std::vector<std::uint8_t> mask_png16(const depth_map& mask);

// The mask in the grey picture file `path` brought to `width` x `height`. Throws file_error and
// picture_format_error as decode_depth_map does, and user_error for a picture whose shape
// differs from the photo's by more than 1 %.
depth_map mask_from_file(const std::string& path, int width, int height);
