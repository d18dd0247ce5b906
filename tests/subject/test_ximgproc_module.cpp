#include "seeded_numbers.h"
#include "ximgproc_module.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#include <opencv2/ximgproc/weighted_median_filter.hpp>

#include <gtest/gtest.h>
#include <random>

namespace {

// A noisy grey guide with a step, and a noisy float mask with a step a few pixels off it.
struct filter_scene {
    cv::Mat guide, colour_guide, mask;
};

filter_scene noisy_scene()
{
    std::mt19937 noise(11);
    std::uniform_int_distribution<int> grain(-20, 20);
    filter_scene scene;
    scene.guide.create(48, 64, CV_8UC1);
    scene.mask.create(48, 64, CV_32FC1);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            scene.guide.at<std::uint8_t>(y, x) = cv::saturate_cast<std::uint8_t>((x < 30 ? 60 : 190) + grain(noise));
            scene.mask.at<float>(y, x) = (x < 34 ? 0.2f : 0.9f) + 0.01f * static_cast<float>(grain(noise));
        }
    cv::cvtColor(scene.guide, scene.colour_guide, cv::COLOR_GRAY2BGR);
    return scene;
}

// The filters reached through the module opened at run time are the library's own: a name
// that resolved to another function, or to the wrong overload, would give other samples.
TEST(XimgprocModule, FiltersGiveTheLinkedLibrarysResults)
{
    const filter_scene scene = noisy_scene();
    cv::Mat ours, theirs;
    ximgproc_guided_filter(scene.guide, scene.mask, ours, 4, 100.0);
    cv::ximgproc::guidedFilter(scene.guide, scene.mask, theirs, 4, 100.0);
    ASSERT_EQ(ours.type(), CV_32FC1);
    EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);

    ximgproc_weighted_median(scene.colour_guide, scene.mask, ours, 5, 20.0);
    {
        const seeded_random_numbers seeded;
        cv::ximgproc::weightedMedianFilter(scene.colour_guide, scene.mask, theirs, 5, 20.0);
    }
    ASSERT_EQ(ours.type(), CV_32FC1);
    EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
}

} // namespace
