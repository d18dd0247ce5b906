#include "subject_mask.h"

#include "errors.h"
#include "parallel.h"
#include "photo_file.h"
#include "seeded_numbers.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int GRABCUT_ITERATIONS = 4;
// The guided filter's window in photo pixels per reduced pixel, and its smoothing: about
// 1/20 of the brightness range, so edges fainter than that are smoothed over.
constexpr double GUIDE_RADIUS_PER_STEP = 2.0;
constexpr double GUIDE_EPSILON = 12.0 * 12.0;
// The guided filter's coefficients are found on the photo reduced so that its window is about
// this many pixels, and only applied at the photo's size (He and Sun's fast guided filter).
constexpr int GUIDE_LOW_RADIUS = 6;
// The photo's size is filled tile by tile: a tile far from the mask's edge takes its value.
constexpr int FILL_TILE = 64;

// The photo's pixels as an OpenCV matrix, without a copy.
cv::Mat wrapped(const pixel_buffer& pixels)
{
    const int type = pixels.bits == 8 ? CV_8UC(pixels.channels) : CV_16UC(pixels.channels);
    const void* data = pixels.bits == 8 ? static_cast<const void*>(pixels.samples8.data())
                                        : static_cast<const void*>(pixels.samples16.data());
    return cv::Mat(pixels.height, pixels.width, type, const_cast<void*>(data));
}

// The brightness of `colour` (RGB or RGBA, 8 or 16 bits) in float, 0..255.
cv::Mat brightness(const cv::Mat& colour, int channels)
{
    cv::Mat grey, out;
    cv::cvtColor(colour, grey, channels == 4 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGB2GRAY);
    grey.convertTo(out, CV_32F, grey.depth() == CV_8U ? 1.0 : 1.0 / 257.0);
    return out;
}

// OpenCV's threads held to the engine's count for as long as it lives.
class opencv_threads {
public:
    opencv_threads() : before_(cv::getNumThreads()) { cv::setNumThreads(parallel_thread_count()); }
    ~opencv_threads() { cv::setNumThreads(before_); }
    opencv_threads(const opencv_threads&) = delete;
    opencv_threads& operator=(const opencv_threads&) = delete;

private:
    int before_;
};

// The mean of `m` over a square window of radius `radius`.
cv::Mat box_mean(const cv::Mat& m, int radius)
{
    cv::Mat out;
    cv::boxFilter(m, out, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1));
    return out;
}

// The guided filter's coefficients at the reduced size: the output is a * brightness + b.
void guide_coefficients(const cv::Mat& guide, const cv::Mat& mask, int radius, cv::Mat& a, cv::Mat& b)
{
    const cv::Mat mean_guide = box_mean(guide, radius);
    const cv::Mat mean_mask = box_mean(mask, radius);
    const cv::Mat variance = box_mean(guide.mul(guide), radius) - mean_guide.mul(mean_guide);
    const cv::Mat covariance = box_mean(guide.mul(mask), radius) - mean_guide.mul(mean_mask);
    const cv::Mat slope = covariance / (variance + GUIDE_EPSILON);
    a = box_mean(slope, radius);
    b = box_mean(mean_mask - slope.mul(mean_guide), radius);
}

// The value at photo pixel centre `at` of a map reduced `step` times, interpolated linearly.
struct linear_sample {
    int low, high;
    float weight;
};

linear_sample sample_at(int at, int step, int size)
{
    const double position = std::clamp((at + 0.5) / step - 0.5, 0.0, static_cast<double>(size - 1));
    const int low = static_cast<int>(position);
    return {low, std::min(low + 1, size - 1), static_cast<float>(position - low)};
}

float bilinear(const cv::Mat& m, const linear_sample& sx, const linear_sample& sy)
{
    const float* top = m.ptr<float>(sy.low);
    const float* bottom = m.ptr<float>(sy.high);
    const float upper = top[sx.low] + sx.weight * (top[sx.high] - top[sx.low]);
    const float lower = bottom[sx.low] + sx.weight * (bottom[sx.high] - bottom[sx.low]);
    return upper + sy.weight * (lower - upper);
}

} // namespace

subject_box subject_box_of(const std::vector<double>& values, int width, int height)
{
    if (values.size() != 4)
        throw settings_error("The subject is a rectangle of four numbers, X,Y,W,H in photo pixels.");
    const subject_box box{static_cast<int>(std::floor(values[0])), static_cast<int>(std::floor(values[1])),
                          static_cast<int>(std::floor(values[2])), static_cast<int>(std::floor(values[3]))};
    if (box.width < 2 || box.height < 2)
        throw settings_error("The subject's rectangle must be at least 2 pixels wide and high.");
    if (box.x >= width || box.y >= height || box.x + box.width <= 0 || box.y + box.height <= 0)
        throw settings_error("The subject's rectangle lies outside the photo.");
    return box;
}

depth_map subject_mask(const pixel_buffer& pixels, const subject_box& box)
{
    const opencv_threads threads;
    const cv::Mat photo = wrapped(pixels);
    const double pixel_count = static_cast<double>(pixels.width) * pixels.height;
    const double scale = std::min(1.0, std::sqrt(static_cast<double>(SUBJECT_WORK_PIXELS) / pixel_count));
    const int radius = std::max(2, static_cast<int>(std::lround(GUIDE_RADIUS_PER_STEP / scale)));
    const int step = std::max(1, radius / GUIDE_LOW_RADIUS);
    const int low_radius = std::max(1, static_cast<int>(std::lround(static_cast<double>(radius) / step)));

    // One pass over the photo at its size: every smaller copy comes from this one.
    cv::Mat low;
    if (step > 1)
        cv::resize(photo, low, cv::Size((pixels.width + step - 1) / step, (pixels.height + step - 1) / step), 0, 0,
                   cv::INTER_AREA);
    else
        low = photo;
    cv::Mat reduced;
    if (scale < 1.0)
        cv::resize(low, reduced,
                   cv::Size(std::max(1, static_cast<int>(std::lround(pixels.width * scale))),
                            std::max(1, static_cast<int>(std::lround(pixels.height * scale)))),
                   0, 0, cv::INTER_AREA);
    else
        reduced = low;
    if (reduced.depth() != CV_8U) reduced.convertTo(reduced, CV_8U, 1.0 / 257.0);
    // A matrix of its own: `reduced` may be the photo itself.
    cv::Mat small;
    cv::cvtColor(reduced, small, pixels.channels == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);

    const cv::Rect photo_box = cv::Rect(box.x, box.y, box.width, box.height) & cv::Rect(0, 0, pixels.width, pixels.height);
    const cv::Rect small_box =
        cv::Rect(cv::Point(static_cast<int>(std::floor(photo_box.x * scale)), static_cast<int>(std::floor(photo_box.y * scale))),
                 cv::Point(static_cast<int>(std::ceil(photo_box.br().x * scale)),
                           static_cast<int>(std::ceil(photo_box.br().y * scale)))) &
        cv::Rect(0, 0, small.cols, small.rows);
    // GrabCut needs background around the box: a box over the whole picture has none.
    if (small_box.width < 2 || small_box.height < 2 || small_box.area() >= small.cols * small.rows)
        throw user_error("Draw the subject's rectangle inside the photo, with some background around it.");

    cv::Mat labels(small.size(), CV_8U, cv::Scalar(cv::GC_BGD));
    cv::Mat background_model, subject_model;
    {
        const seeded_random_numbers seeded;
        cv::grabCut(small, labels, small_box, background_model, subject_model, GRABCUT_ITERATIONS, cv::GC_INIT_WITH_RECT);
    }
    cv::Mat found = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    if (cv::countNonZero(found) == 0) throw user_error("No subject stands out from its surroundings in that rectangle.");

    cv::Mat coarse, low_mask;
    found.convertTo(coarse, CV_32F, 1.0 / 255.0);
    cv::resize(coarse, low_mask, low.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat a, b;
    guide_coefficients(brightness(low, pixels.channels), low_mask, low_radius, a, b);

    depth_map mask;
    mask.width = pixels.width;
    mask.height = pixels.height;
    mask.values.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height));
    const cv::Rect whole_low(0, 0, low.cols, low.rows);
    // The coefficients at a reduced pixel see the mask within twice the window, and a photo
    // pixel the four reduced pixels around it.
    const int reach = 2 * low_radius + 2;
    const int tiles_across = (pixels.width + FILL_TILE - 1) / FILL_TILE;
    const int tiles_down = (pixels.height + FILL_TILE - 1) / FILL_TILE;
    parallel_for(static_cast<std::size_t>(tiles_across) * static_cast<std::size_t>(tiles_down), 1,
                 [&](std::size_t begin, std::size_t end) {
                     for (std::size_t index = begin; index < end; ++index) {
                         const int x0 = static_cast<int>(index % static_cast<std::size_t>(tiles_across)) * FILL_TILE;
                         const int y0 = static_cast<int>(index / static_cast<std::size_t>(tiles_across)) * FILL_TILE;
                         const cv::Rect tile = cv::Rect(x0, y0, FILL_TILE, FILL_TILE) & cv::Rect(0, 0, pixels.width, pixels.height);
                         const cv::Rect around = cv::Rect(cv::Point(tile.x / step - reach, tile.y / step - reach),
                                                          cv::Point(tile.br().x / step + reach + 1,
                                                                    tile.br().y / step + reach + 1)) &
                                                 whole_low;
                         double lowest = 0.0, highest = 0.0;
                         cv::minMaxLoc(low_mask(around), &lowest, &highest);
                         const cv::Mat guide = lowest == highest ? cv::Mat() : brightness(photo(tile), pixels.channels);
                         for (int y = tile.y; y < tile.br().y; ++y) {
                             float* to = mask.values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width);
                             if (guide.empty()) {
                                 std::fill(to + tile.x, to + tile.br().x, static_cast<float>(lowest));
                                 continue;
                             }
                             const linear_sample sy = sample_at(y, step, low.rows);
                             const float* bright = guide.ptr<float>(y - tile.y);
                             for (int x = tile.x; x < tile.br().x; ++x) {
                                 const linear_sample sx = sample_at(x, step, low.cols);
                                 const float value = bilinear(a, sx, sy) * bright[x - tile.x] + bilinear(b, sx, sy);
                                 to[x] = std::clamp(value, 0.0f, 1.0f);
                             }
                         }
                     }
                 });
    return mask;
}

std::vector<std::uint8_t> mask_png(const depth_map& mask)
{
    pixel_buffer grey;
    grey.width = mask.width;
    grey.height = mask.height;
    grey.samples8.reserve(3 * mask.values.size());
    for (const float value : mask.values) {
        const auto level = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        grey.samples8.insert(grey.samples8.end(), {level, level, level});
    }
    return encode_photo(picture_format::png, grey, {}, save_options{});
}
