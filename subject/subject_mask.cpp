#include "subject_mask.h"

#include "errors.h"
#include "photo_file.h"
#include "ximgproc_module.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr int GRABCUT_ITERATIONS = 4;
// The guided filter runs tile by tile, and only where the mask has an edge.
constexpr int GUIDE_TILE = 256;
// The guided filter's window in photo pixels per reduced pixel, and its smoothing: about
// 1/20 of the brightness range, so edges fainter than that are smoothed over.
constexpr double GUIDE_RADIUS_PER_STEP = 2.0;
constexpr double GUIDE_EPSILON = 12.0 * 12.0;

// The photo's pixels as 8-bit BGR, OpenCV's order, and its brightness.
void bgr_and_grey(const pixel_buffer& pixels, cv::Mat& bgr, cv::Mat& grey)
{
    const int type = pixels.bits == 8 ? CV_8UC(pixels.channels) : CV_16UC(pixels.channels);
    const void* data = pixels.bits == 8 ? static_cast<const void*>(pixels.samples8.data())
                                        : static_cast<const void*>(pixels.samples16.data());
    const cv::Mat wrapped(pixels.height, pixels.width, type, const_cast<void*>(data));
    cv::Mat eight;
    if (pixels.bits == 8)
        eight = wrapped;
    else
        wrapped.convertTo(eight, CV_8U, 1.0 / 257.0);
    cv::cvtColor(eight, bgr, pixels.channels == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
}

// The guided filter of `mask` steered by `grey`, each pixel within 2 radius + 1 of the tile it
// is computed in: where the mask is uniform so far around, the filter gives it back as it is.
cv::Mat guided_mask(const cv::Mat& grey, const cv::Mat& mask, int radius)
{
    cv::Mat out = mask.clone();
    const int margin = 2 * radius + 1;
    const cv::Rect whole(0, 0, mask.cols, mask.rows);
    for (int y = 0; y < mask.rows; y += GUIDE_TILE)
        for (int x = 0; x < mask.cols; x += GUIDE_TILE) {
            const cv::Rect tile = cv::Rect(x, y, GUIDE_TILE, GUIDE_TILE) & whole;
            const cv::Rect around = cv::Rect(tile.x - margin, tile.y - margin, tile.width + 2 * margin,
                                             tile.height + 2 * margin) &
                                    whole;
            double low = 0.0, high = 0.0;
            cv::minMaxLoc(mask(around), &low, &high);
            if (low == high) continue;
            cv::Mat filtered;
            ximgproc_guided_filter(grey(around), mask(around), filtered, radius, GUIDE_EPSILON);
            filtered(tile - around.tl()).copyTo(out(tile));
        }
    return out;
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
    cv::Mat bgr, grey;
    bgr_and_grey(pixels, bgr, grey);
    const double pixel_count = static_cast<double>(pixels.width) * pixels.height;
    const double scale = std::min(1.0, std::sqrt(static_cast<double>(SUBJECT_WORK_PIXELS) / pixel_count));
    cv::Mat small;
    if (scale < 1.0)
        cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
    else
        small = bgr;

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
    cv::grabCut(small, labels, small_box, background_model, subject_model, GRABCUT_ITERATIONS, cv::GC_INIT_WITH_RECT);
    cv::Mat found = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    if (cv::countNonZero(found) == 0) throw user_error("No subject stands out from its surroundings in that rectangle.");

    cv::Mat coarse;
    found.convertTo(coarse, CV_32F, 1.0 / 255.0);
    cv::Mat full;
    if (scale < 1.0)
        cv::resize(coarse, full, grey.size(), 0, 0, cv::INTER_LINEAR);
    else
        full = coarse;
    const int radius = std::max(2, static_cast<int>(std::lround(GUIDE_RADIUS_PER_STEP / scale)));
    const cv::Mat guided = guided_mask(grey, full, radius);

    depth_map mask;
    mask.width = pixels.width;
    mask.height = pixels.height;
    mask.values.resize(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height));
    for (int y = 0; y < pixels.height; ++y) {
        const float* row = guided.ptr<float>(y);
        float* to = mask.values.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width);
        for (int x = 0; x < pixels.width; ++x) to[x] = std::clamp(row[x], 0.0f, 1.0f);
    }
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
