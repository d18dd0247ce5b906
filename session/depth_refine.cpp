#include "depth_refine.h"

#include "contract.h"
#include "errors.h"
#include "ximgproc_module.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#define IMG_MODULE "depth_refine"

void refine_depth(std::vector<float>* depth, int width, int height, const std::vector<std::uint8_t>& guide, int radius)
{
    IMG_REQUIRE(depth && width > 0 && height > 0 && radius >= 1);
    IMG_REQUIRE(depth->size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    IMG_REQUIRE(guide.size() == 3 * depth->size());
    const std::string what = "refining a depth map of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    try {
        // OpenCV reads the guide in place and writes nothing into it.
        const cv::Mat joint(height, width, CV_8UC3, const_cast<std::uint8_t*>(guide.data()));
        const cv::Mat source(height, width, CV_32FC1, depth->data());
        cv::Mat refined;
        ximgproc_weighted_median(joint, source, refined, radius, DEPTH_REFINE_SIGMA);
        // Each pass moves a ramp's ends toward the photo's edge by a part of the radius.
        for (int pass = 1; pass < DEPTH_REFINE_PASSES; ++pass) {
            const cv::Mat before = refined.clone();
            ximgproc_weighted_median(joint, before, refined, radius, DEPTH_REFINE_SIGMA);
        }
        for (int y = 0; y < height; ++y)
            std::copy_n(refined.ptr<float>(y), width, depth->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error(what);
    } catch (const cv::Exception&) {
        // Its arguments being checked, OpenCV fails only for want of memory.
        throw out_of_memory_error(what);
    }
}
