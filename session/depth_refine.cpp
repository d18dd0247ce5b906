#include "depth_refine.h"

#include "contract.h"
#include "errors.h"
#include "parallel.h"
#include "ximgproc_module.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#define IMG_MODULE "depth_refine"

namespace {

// Rows a thread takes at a time.
constexpr std::size_t ROW_GRAIN = 16;
// The reduced pixels on either side of a pixel that bringing a map back up looks at, and the
// spread of their votes with distance, in reduced pixels.
constexpr int UP_TAPS = 6;
constexpr double UP_SPREAD = 2.0;

std::size_t to_size(std::int64_t value)
{
    return static_cast<std::size_t>(value);
}

// The weighted median of `source` (CV_32FC1) guided by `joint` (CV_8UC3), `passes` times over.
cv::Mat median_passes(const cv::Mat& joint, const cv::Mat& source, int radius, int passes)
{
    cv::Mat refined;
    ximgproc_weighted_median(joint, source, refined, radius, DEPTH_REFINE_SIGMA);
    // Each pass moves a ramp's ends toward the photo's edge by a part of the radius.
    for (int pass = 1; pass < passes; ++pass) {
        const cv::Mat before = refined.clone();
        ximgproc_weighted_median(joint, before, refined, radius, DEPTH_REFINE_SIGMA);
    }
    return refined;
}

// The depth map and its guide reduced by `factor`: of each block of factor x factor pixels
// (fewer at the right and bottom edges) the median depth, one the map holds, and the mean colour.
struct reduced_map {
    cv::Mat depth, guide;
};

reduced_map reduced(const std::vector<float>& depth, int width, int height, const std::vector<std::uint8_t>& guide, int factor)
{
    const int w = (width + factor - 1) / factor, h = (height + factor - 1) / factor;
    reduced_map small{cv::Mat(h, w, CV_32FC1), cv::Mat(h, w, CV_8UC3)};
    parallel_for(to_size(h), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        std::vector<float> block;
        for (std::size_t j = begin; j < end; ++j) {
            const int y0 = static_cast<int>(j) * factor, y1 = std::min(height, y0 + factor);
            float* depth_row = small.depth.ptr<float>(static_cast<int>(j));
            std::uint8_t* guide_row = small.guide.ptr<std::uint8_t>(static_cast<int>(j));
            for (int i = 0; i < w; ++i) {
                const int x0 = i * factor, x1 = std::min(width, x0 + factor);
                block.clear();
                std::array<double, 3> colour{};
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const std::size_t p = to_size(y) * to_size(width) + to_size(x);
                        block.push_back(depth[p]);
                        for (std::size_t c = 0; c < 3; ++c) colour[c] += guide[3 * p + c];
                    }
                const double count = static_cast<double>(block.size());
                const auto middle = block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2);
                std::nth_element(block.begin(), middle, block.end());
                depth_row[i] = *middle;
                for (std::size_t c = 0; c < 3; ++c)
                    guide_row[3 * to_size(i) + c] = static_cast<std::uint8_t>(std::lround(colour[c] / count));
            }
        }
    });
    return small;
}

// Where the UP_TAPS reduced pixels around a pixel lie along one axis (clamped to the map),
// their votes by distance, the nearest, and the reduced pixel whose window (the taps of
// those just above it) holds them.
struct axis_taps {
    std::array<int, UP_TAPS> index{};
    std::array<float, UP_TAPS> vote{};
    int nearest = 0, window = 0;
};

axis_taps taps_at(int p, int factor, int n)
{
    axis_taps t;
    const double u = (p + 0.5) / factor - 0.5;
    const int below = static_cast<int>(std::floor(u));
    for (int k = 0; k < UP_TAPS; ++k) {
        const int i = below - UP_TAPS / 2 + 1 + k;
        t.index[to_size(k)] = std::clamp(i, 0, n - 1);
        t.vote[to_size(k)] = static_cast<float>(std::exp(-0.5 * (i - u) * (i - u) / (UP_SPREAD * UP_SPREAD)));
    }
    t.nearest = std::clamp(static_cast<int>(std::lround(u)), 0, n - 1);
    t.window = std::clamp(below, 0, n - 1);
    return t;
}

// Whether the refined depths within the taps around each reduced pixel (rows and columns
// i - UP_TAPS / 2 + 1 .. i + UP_TAPS / 2, clamped) differ by DEPTH_REFINE_EDGE or more.
std::vector<std::uint8_t> edges_of(const cv::Mat& depth)
{
    const int w = depth.cols, h = depth.rows;
    std::vector<std::uint8_t> edge(to_size(w) * to_size(h));
    parallel_for(to_size(h), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j)
            for (int i = 0; i < w; ++i) {
                float lo = depth.at<float>(static_cast<int>(j), i), hi = lo;
                for (int b = -UP_TAPS / 2 + 1; b <= UP_TAPS / 2; ++b)
                    for (int a = -UP_TAPS / 2 + 1; a <= UP_TAPS / 2; ++a) {
                        const float d = depth.at<float>(std::clamp(static_cast<int>(j) + b, 0, h - 1), std::clamp(i + a, 0, w - 1));
                        lo = std::min(lo, d);
                        hi = std::max(hi, d);
                    }
                edge[j * to_size(w) + to_size(i)] = hi - lo >= DEPTH_REFINE_EDGE;
            }
    });
    return edge;
}

// `small`, refined, brought back up to width x height into `depth` as the header says.
void brought_up(const reduced_map& small, const std::vector<std::uint8_t>& guide, int width, int height, int factor,
                std::vector<float>* depth)
{
    const int w = small.depth.cols, h = small.depth.rows;
    std::vector<axis_taps> across, down;
    for (int x = 0; x < width; ++x) across.push_back(taps_at(x, factor, w));
    for (int y = 0; y < height; ++y) down.push_back(taps_at(y, factor, h));
    // The colour votes by squared colour difference.
    std::vector<float> likeness(3 * 255 * 255 + 1);
    for (std::size_t d2 = 0; d2 < likeness.size(); ++d2)
        likeness[d2] = static_cast<float>(std::exp(-0.5 * static_cast<double>(d2) / (DEPTH_REFINE_SIGMA * DEPTH_REFINE_SIGMA)));
    const std::vector<std::uint8_t> edge = edges_of(small.depth);
    parallel_for(to_size(height), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        std::array<std::pair<float, float>, UP_TAPS * UP_TAPS> votes;  // depth, weight
        for (std::size_t y = begin; y < end; ++y) {
            const axis_taps& ty = down[y];
            for (int x = 0; x < width; ++x) {
                const axis_taps& tx = across[to_size(x)];
                const std::size_t p = y * to_size(width) + to_size(x);
                if (!edge[to_size(ty.window) * to_size(w) + to_size(tx.window)]) {
                    (*depth)[p] = small.depth.at<float>(ty.nearest, tx.nearest);
                    continue;
                }
                const std::uint8_t* own = guide.data() + 3 * p;
                // The votes gathered by depth: near an edge the reduced map holds a few.
                float total = 0.0f;
                std::size_t count = 0;
                for (std::size_t b = 0; b < to_size(UP_TAPS); ++b)
                    for (std::size_t a = 0; a < to_size(UP_TAPS); ++a) {
                        const std::uint8_t* colour = small.guide.ptr<std::uint8_t>(ty.index[b]) + 3 * to_size(tx.index[a]);
                        int d2 = 0;
                        for (int c = 0; c < 3; ++c) d2 += (own[c] - colour[c]) * (own[c] - colour[c]);
                        const float weight = ty.vote[b] * tx.vote[a] * likeness[to_size(d2)];
                        const float d = small.depth.at<float>(ty.index[b], tx.index[a]);
                        std::size_t k = 0;
                        while (k < count && votes[k].first != d) ++k;
                        if (k == count) votes[count++] = {d, 0.0f};
                        votes[k].second += weight;
                        total += weight;
                    }
                std::sort(votes.begin(), votes.begin() + static_cast<std::ptrdiff_t>(count));
                float sum = 0.0f;
                std::size_t k = 0;
                while (k + 1 < count && (sum += votes[k].second) < 0.5f * total) ++k;
                (*depth)[p] = votes[k].first;
            }
        }
    });
}

} // namespace

void refine_depth(std::vector<float>* depth, int width, int height, const std::vector<std::uint8_t>& guide, int radius,
                  std::size_t most_pixels)
{
    IMG_REQUIRE(depth && width > 0 && height > 0 && radius >= 1 && most_pixels >= 1);
    IMG_REQUIRE(depth->size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    IMG_REQUIRE(guide.size() == 3 * depth->size());
    const std::string what = "refining a depth map of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    try {
        int factor = 1;
        while (to_size((width + factor - 1) / factor) * to_size((height + factor - 1) / factor) > most_pixels) ++factor;
        if (factor == 1) {
            // OpenCV reads the guide in place and writes nothing into it.
            const cv::Mat joint(height, width, CV_8UC3, const_cast<std::uint8_t*>(guide.data()));
            const cv::Mat source(height, width, CV_32FC1, depth->data());
            const cv::Mat refined = median_passes(joint, source, radius, DEPTH_REFINE_PASSES);
            for (int y = 0; y < height; ++y)
                std::copy_n(refined.ptr<float>(y), width, depth->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
            return;
        }
        reduced_map small = reduced(*depth, width, height, guide, factor);
        const int small_radius = std::max(1, static_cast<int>(std::lround(static_cast<double>(radius) / factor)));
        small.depth = median_passes(small.guide, small.depth, small_radius, DEPTH_REFINE_REDUCED_PASSES);
        brought_up(small, guide, width, height, factor, depth);
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error(what);
    } catch (const cv::Exception&) {
        // Its arguments being checked, OpenCV fails only for want of memory.
        throw out_of_memory_error(what);
    }
}
