/*
 * Turns brush strokes into coverage and blends them into two planes, the paint's coverage and its
 * value times that coverage. A stroke is rasterised over its bounding box, saved as an undo step
 * holding the planes' old contents there, and then blended in; undo and redo swap those contents
 * with the planes. The base mask is kept apart and is mixed in when the mask is asked for, so
 * erased paint uncovers it. The planes stay empty until the first paint or loaded mask. Other
 * functions resize, write and read whole masks.
 */
#include "mask_painting.h"

#include "contract.h"
#include "errors.h"
#include "photo_file.h"
#include "ximgproc_module.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#define IMG_MODULE "mask_painting"

namespace {

// The largest difference between a mask file's shape (width over height) and the photo's.
constexpr double SHAPE_TOLERANCE = 0.01;
// The guided filter that smooths a snapped stroke: its radius as a part of the brush's
// radius (at least 2 pixels) and its regularisation, in squared units of the colours' range.
constexpr double SNAP_SMOOTH_RADIUS = 0.125;
constexpr double SNAP_SMOOTH_EPS = 1e-3;

// The pixels a stroke can reach: its points' bounding box grown by the brush's radius, clipped.
struct pixel_rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 past the last
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// The far ends are one past the last pixel: a dab at x = 10.5 with radius 2 reaches from 8 up to
// but not including 14. Off the photo the ends cross, which pixel_rect::empty reports.
pixel_rect reach_of(const mask_point& a, const mask_point& b, double radius, int width, int height)
{
    return {std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - radius))),
            std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - radius))),
            std::min(width, static_cast<int>(std::ceil(std::max(a.x, b.x) + radius)) + 1),
            std::min(height, static_cast<int>(std::ceil(std::max(a.y, b.y) + radius)) + 1)};
}

// The point of the segment a-b nearest to p.
mask_point nearest_on(const mask_point& a, const mask_point& b, const mask_point& p)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // Clamping t rounds off the line's ends instead of extending it. A dab, or two equal points,
    // has no length, and t = 0 then avoids dividing by zero.
    const double t = length2 > 0.0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
    return {a.x + t * dx, a.y + t * dy};
}

// The photo's pixels in `rect` as RGB floats of 0..1.
cv::Mat colours_of(const pixel_buffer& pixels, const pixel_rect& rect)
{
    cv::Mat colours(rect.height(), rect.width(), CV_32FC3);
    const double scale = pixels.bits == 16 ? 1.0 / 65535.0 : 1.0 / 255.0;
    for (int y = rect.y0; y < rect.y1; ++y) {
        auto* to = colours.ptr<cv::Vec3f>(y - rect.y0);
        for (int x = rect.x0; x < rect.x1; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) +
                                    static_cast<std::size_t>(x)) * static_cast<std::size_t>(pixels.channels);
            // Reads the first three samples of each pixel, so the buffer needs at least three
            // channels; a fourth is skipped.
            for (int c = 0; c < 3; ++c)
                to[x - rect.x0][c] = static_cast<float>(
                    (pixels.bits == 16 ? pixels.samples16[at + static_cast<std::size_t>(c)]
                                       : pixels.samples8[at + static_cast<std::size_t>(c)]) * scale);
        }
    }
    return colours;
}

// How fully a pixel of colour `c` is painted by a line over colour `under`: 1 within
// SNAP_SPREAD, 0 beyond twice that.
float colour_weight(const cv::Vec3f& c, const cv::Vec3f& under)
{
    // With SNAP_SPREAD at 0.12, a distance of 0.18 gives 2 - 1.5 = 0.5.
    const double distance = cv::norm(c - under);
    return static_cast<float>(std::clamp(2.0 - distance / SNAP_SPREAD, 0.0, 1.0));
}

std::size_t index_of(int x, int y, int width)
{
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

// A stroke's coverage over the pixels it can reach, `reach` (stroke_coverage, on a part).
struct covered_part {
    pixel_rect reach;
    cv::Mat coverage;  // CV_32F of the reach's size
};

// Each segment marks its own reach, then a snapping brush has its colour-weighted result smoothed.
// The matrix starts at reach.x0, reach.y0, so callers subtract these; an empty reach comes back
// without a matrix.
covered_part covered(const mask_stroke& stroke, int width, int height, const pixel_buffer* pixels)
{
    IMG_REQUIRE(!stroke.points.empty());
    IMG_REQUIRE(stroke.brush.size >= MIN_BRUSH_SIZE && stroke.brush.size <= MAX_BRUSH_SIZE);
    IMG_REQUIRE(!stroke.brush.snap || (pixels && pixels->width == width && pixels->height == height));
    const double radius = stroke.brush.size / 2.0;
    const double radius2 = radius * radius;
    // Starts inside out, so that the first segment's reach replaces it whole in the min and max
    // below.
    pixel_rect all{width, height, 0, 0};
    for (std::size_t i = 0; i < stroke.points.size(); ++i) {
        const pixel_rect r = reach_of(stroke.points[i], stroke.points[std::min(i + 1, stroke.points.size() - 1)],
                                      radius, width, height);
        all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1), std::max(all.y1, r.y1)};
    }
    if (all.empty()) return {};
    cv::Mat colours, under;
    if (stroke.brush.snap) {
        colours = colours_of(*pixels, all);
        // The colour under the line is that of its pixel's neighbourhood, not of one noisy pixel.
        cv::blur(colours, under, cv::Size(3, 3));
    }
    // Each segment on its own reach; the pixel keeps what its best segment gives it.
    cv::Mat brush(all.height(), all.width(), CV_32F, cv::Scalar(0.0f));
    cv::Mat snapped = stroke.brush.snap ? cv::Mat(all.height(), all.width(), CV_32F, cv::Scalar(0.0f)) : cv::Mat();
    const std::size_t segments = std::max<std::size_t>(1, stroke.points.size() - 1);
    for (std::size_t i = 0; i < segments; ++i) {
        const mask_point& a = stroke.points[i];
        const mask_point& b = stroke.points[std::min(i + 1, stroke.points.size() - 1)];
        const pixel_rect r = reach_of(a, b, radius, width, height);
        for (int y = r.y0; y < r.y1; ++y) {
            auto* brush_row = brush.ptr<float>(y - all.y0);
            for (int x = r.x0; x < r.x1; ++x) {
                const mask_point centre{x + 0.5, y + 0.5};
                const mask_point on = nearest_on(a, b, centre);
                const double distance2 = (centre.x - on.x) * (centre.x - on.x) + (centre.y - on.y) * (centre.y - on.y);
                if (distance2 >= radius2) continue;
                const float c = static_cast<float>(brush_coverage(stroke.brush, std::sqrt(distance2)));
                if (c <= 0.0f) continue;
                float& best = brush_row[x - all.x0];
                // The maximum, not a sum, keeps overlapping segments from building up: 0.6 and 0.8
                // leave 0.8, so the joints of a line look like its middle.
                best = std::max(best, c);
                if (!stroke.brush.snap) continue;
                // The line may run off the photo while its brush still reaches in; the clamp then
                // takes the colour at the nearest pixel of the reach.
                const int ux = std::clamp(static_cast<int>(std::floor(on.x)), all.x0, all.x1 - 1) - all.x0;
                const int uy = std::clamp(static_cast<int>(std::floor(on.y)), all.y0, all.y1 - 1) - all.y0;
                const float w = colour_weight(colours.at<cv::Vec3f>(y - all.y0, x - all.x0), under.at<cv::Vec3f>(uy, ux));
                float& kept = snapped.at<float>(y - all.y0, x - all.x0);
                // Kept apart from the plain maximum, since the segment with the best colour match
                // need not be the nearest one.
                kept = std::max(kept, c * w);
            }
        }
    }
    if (stroke.brush.snap) {
        // The colour test is pixel by pixel: the guided filter makes one stroke of it along the
        // photo's edges, and the brush bounds it.
        const int smooth = std::max(2, static_cast<int>(std::lround(radius * SNAP_SMOOTH_RADIUS)));
        // Steered by the brightness: OpenCV's colour guide smooths across a pure colour edge.
        cv::Mat brightness, smoothed;
        cv::transform(colours, brightness, cv::Matx13f(0.299f, 0.587f, 0.114f));
        // A brush of size 160 smooths with a radius of 80 * 0.125 = 10 pixels, one of size 40 with
        // 2.5 rounded up to 3.
        ximgproc_guided_filter(brightness, snapped, smoothed, smooth, SNAP_SMOOTH_EPS);
        // The filter can spread or overshoot, so its result is cut to 0 below and to the unsnapped
        // coverage above, which `brush` still holds here.
        brush = cv::min(cv::max(smoothed, 0.0f), brush);
    }
    return {all, brush};
}

} // namespace

double brush_coverage(const mask_brush& brush, double distance)
{
    const double radius = brush.size / 2.0;
    // Size 40 and hardness 0.5 give a radius of 20 and a ramp of 10: full coverage up to 10
    // pixels, 0.5 at 15, none from 20. The ramp's minimum of 1 keeps hardness 1 from dividing by
    // zero.
    const double ramp = std::max(1.0, radius * (1.0 - std::clamp(brush.hardness, 0.0, 1.0)));
    return std::clamp((radius - distance) / ramp, 0.0, 1.0);
}

std::vector<float> stroke_coverage(const mask_stroke& stroke, int width, int height, const pixel_buffer* pixels)
{
    std::vector<float> coverage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    const covered_part part = covered(stroke, width, height, pixels);
    for (int y = part.reach.y0; y < part.reach.y1; ++y) {
        const float* from = part.coverage.ptr<float>(y - part.reach.y0);
        std::copy(from, from + part.reach.width(), coverage.begin() + static_cast<std::ptrdiff_t>(index_of(part.reach.x0, y, width)));
    }
    return coverage;
}

mask_painting::mask_painting(int width, int height, std::size_t undo_budget)
    : width_(width), height_(height), budget_(undo_budget)
{
    IMG_REQUIRE(width > 0 && height > 0);
}

// Makes no undo step. Paint already laid stays and is mixed over the new base at the next mask().
void mask_painting::set_base(std::optional<depth_map> base)
{
    IMG_REQUIRE(!base || (base->width == width_ && base->height == height_));
    base_ = std::move(base);
}

void mask_painting::allocate()
{
    if (!alpha_.empty()) return;
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    try {
        alpha_.assign(count, 0.0f);
        value_.assign(count, 0.0f);
    } catch (const std::bad_alloc&) {
        // Both are emptied, because a filled alpha_ alone would make the next call return early
        // with no value_ plane.
        alpha_ = {};
        value_ = {};
        throw out_of_memory_error("the painted focus mask");
    }
}

// Swapping lets one step serve both ways: it holds the state before the stroke until undo, and the
// state after it until redo. The step's size stays the same.
void mask_painting::exchange(step& saved)
{
    for (int y = 0; y < saved.height; ++y) {
        const std::size_t at = index_of(saved.x, saved.y + y, width_);
        const auto row = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * static_cast<std::size_t>(saved.width));
        std::swap_ranges(saved.alpha.begin() + row, saved.alpha.begin() + row + saved.width,
                         alpha_.begin() + static_cast<std::ptrdiff_t>(at));
        std::swap_ranges(saved.value.begin() + row, saved.value.begin() + row + saved.width,
                         value_.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void mask_painting::record(step saved)
{
    undo_.push_back(std::move(saved));
    bytes_ += undo_.back().bytes();
    // A new step makes the undone ones stale, as they belong to a state the painting has left.
    // Their bytes must come off before the clear, since bytes_ counts both stacks.
    for (const step& dropped : redo_) bytes_ -= dropped.bytes();
    redo_.clear();
    // The newest step stays, whatever it takes.
    while (bytes_ > budget_ && undo_.size() > 1) {
        bytes_ -= undo_.front().bytes();
        undo_.pop_front();
    }
}

bool mask_painting::paint(const mask_stroke& stroke, const pixel_buffer* pixels)
{
    const covered_part part = covered(stroke, width_, height_, pixels);
    // The bounding box may hold no covered pixel, and such a stroke must not clear the redo steps.
    if (part.reach.empty() || cv::countNonZero(part.coverage) == 0) return false;
    const int x0 = part.reach.x0, y0 = part.reach.y0, x1 = part.reach.x1, y1 = part.reach.y1;
    // Needed before saving: the step copies from the planes, which are still empty on the first
    // stroke.
    allocate();
    step saved{x0, y0, x1 - x0, y1 - y0, {}, {}};
    saved.alpha.reserve(static_cast<std::size_t>(saved.width) * static_cast<std::size_t>(saved.height));
    saved.value.reserve(saved.alpha.capacity());
    for (int y = y0; y < y1; ++y) {
        const auto at = static_cast<std::ptrdiff_t>(index_of(x0, y, width_));
        saved.alpha.insert(saved.alpha.end(), alpha_.begin() + at, alpha_.begin() + at + saved.width);
        saved.value.insert(saved.value.end(), value_.begin() + at, value_.begin() + at + saved.width);
    }
    // Kept before anything changes: what follows cannot fail.
    record(std::move(saved));
    // The stroke is laid over the paint; erasing takes the paint's coverage away.
    const float target = stroke.brush.kind == mask_brush_kind::keep_sharp ? 1.0f : 0.0f;
    // Half coverage of keep_sharp on unpainted pixels gives alpha 0.5 and value 0.5. Blurring
    // there with 0.5 then gives 0.75 and 0.25; erasing with 0.5 instead gives 0.25 and 0.25.
    // Erasing scales both by the same factor, so the paint that remains keeps its value. Pixels of
    // the box without coverage stay as they are.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t at = index_of(x, y, width_);
            const float c = part.coverage.at<float>(y - y0, x - x0);
            if (stroke.brush.kind == mask_brush_kind::erase)
                alpha_[at] *= 1.0f - c;
            else
                alpha_[at] = c + alpha_[at] * (1.0f - c);
            value_[at] = c * target + value_[at] * (1.0f - c);
        }
    return true;
}

void mask_painting::load(const depth_map& mask)
{
    IMG_REQUIRE(mask.width == width_ && mask.height == height_);
    allocate();
    record({0, 0, width_, height_, alpha_, value_});
    // Full coverage hides the base until some of it is erased.
    std::fill(alpha_.begin(), alpha_.end(), 1.0f);
    std::transform(mask.values.begin(), mask.values.end(), value_.begin(), [](float v) { return std::clamp(v, 0.0f, 1.0f); });
}

// Takes the newest step alone, since a step's saved pixels fit just the state its neighbour in the
// stacks leaves. bytes_ needs no change, for the step only moves over.
bool mask_painting::take_step(std::deque<step>& from, std::deque<step>& to)
{
    if (from.empty()) return false;
    exchange(from.back());
    to.push_back(std::move(from.back()));
    from.pop_back();
    return true;
}

// Undoing the first step leaves planes of zero coverage, not empty ones, so any() stays true.
bool mask_painting::undo()
{
    return take_step(undo_, redo_);
}

bool mask_painting::redo()
{
    return take_step(redo_, undo_);
}

depth_map mask_painting::mask() const
{
    depth_map made{width_, height_, {}};
    if (base_)
        made.values = base_->values;
    else
        made.values.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0.0f);
    if (alpha_.empty()) return made;
    // The value already carries its coverage: over a base of 0.2, alpha 0.5 and value 0.5 give 0.5
    // + 0.5 * 0.2 = 0.6.
    for (std::size_t i = 0; i < made.values.size(); ++i)
        made.values[i] = value_[i] + (1.0f - alpha_[i]) * made.values[i];
    return made;
}

std::vector<std::uint8_t> mask_levels(const depth_map& mask, int width, int height)
{
    IMG_REQUIRE(width > 0 && height > 0 && mask.width > 0 && mask.height > 0);
    // The matrix borrows the mask's memory without copying, so nothing may write through it.
    const cv::Mat from(mask.height, mask.width, CV_32F, const_cast<float*>(mask.values.data()));
    cv::Mat sized;
    cv::resize(from, sized, cv::Size(width, height), 0, 0,
               width < mask.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const float* row = sized.ptr<float>(y);
        for (int x = 0; x < width; ++x)
            levels[index_of(x, y, width)] = static_cast<std::uint8_t>(std::lround(std::clamp(row[x], 0.0f, 1.0f) * 255.0f));
    }
    return levels;
}

std::vector<std::uint8_t> mask_png16(const depth_map& mask)
{
    // Grey as the masks of Select Subject are: red, green and blue alike.
    pixel_buffer grey{mask.width, mask.height, 3, 16, {}, {}};
    grey.samples16.reserve(3 * mask.values.size());
    for (const float value : mask.values) {
        // The clamp keeps the level within 16 bits; 0.5 becomes 32767.5, rounded to 32768.
        const auto level = static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 65535.0f));
        grey.samples16.insert(grey.samples16.end(), {level, level, level});
    }
    return encode_photo(picture_format::png, grey, {}, save_options{.bits = 16});
}

depth_map mask_from_file(const std::string& path, int width, int height)
{
    depth_map read = read_depth_map(path, "focus mask");
    // The ratio of the two shapes: a 1500 x 1000 mask for a 6000 x 4000 photo gives 1 and passes,
    // 1500 x 1020 gives about 0.98 and is refused.
    const double shape = (static_cast<double>(read.width) / read.height) / (static_cast<double>(width) / height);
    if (std::abs(shape - 1.0) > SHAPE_TOLERANCE)
        throw user_error("The focus mask is " + std::to_string(read.width) + " x " + std::to_string(read.height) +
                         " pixels and the photo " + std::to_string(width) + " x " + std::to_string(height) +
                         ": their shapes differ by more than 1 %, so it cannot belong to this photo.");
    if (read.width == width && read.height == height) return read;
    const cv::Mat from(read.height, read.width, CV_32F, read.values.data());
    cv::Mat sized;
    cv::resize(from, sized, cv::Size(width, height), 0, 0, width < read.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    depth_map brought{width, height, std::vector<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
    for (int y = 0; y < height; ++y) {
        const float* row = sized.ptr<float>(y);
        std::copy(row, row + width, brought.values.begin() + static_cast<std::ptrdiff_t>(index_of(0, y, width)));
    }
    return brought;
}
