#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

// OpenCV's random numbers on the calling thread, set to a fixed seed while one of these lives
// and given back to the caller's state after. GrabCut's k-means and the weighted median draw on
// them: seeded, the same photo gives the same result whatever ran on the thread before.
class seeded_random_numbers {
public:
    seeded_random_numbers() : callers_(cv::theRNG().state) { cv::theRNG().state = SEED; }
    ~seeded_random_numbers() { cv::theRNG().state = callers_; }
    seeded_random_numbers(const seeded_random_numbers&) = delete;
    seeded_random_numbers& operator=(const seeded_random_numbers&) = delete;

private:
    static constexpr std::uint64_t SEED = 0x2545F4914F6CDD1DULL;
    std::uint64_t callers_;
};
