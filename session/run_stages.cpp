#include "run_stages.h"

#include "contract.h"

#include <array>

#define IMG_MODULE "run_stages"

namespace {

constexpr std::array<run_stage, RUN_STAGE_COUNT> STAGES = [] {
    std::array<run_stage, RUN_STAGE_COUNT> stages{};
    for (std::size_t i = 0; i < RUN_STAGE_COUNT; ++i) stages[i] = static_cast<run_stage>(i);
    return stages;
}();

constexpr std::array<const char*, RUN_STAGE_COUNT> NAMES{
    "planes and tables", "kernel synthesis", "kernel forward FFT", "swirl padding",
    "highlights",        "swirl forward warp", "image to planes", "forward FFT",
    "spectral product",  "inverse FFT",       "planes to image, unwarp",
};

} // namespace

const char* run_stage_name(run_stage stage)
{
    return NAMES[static_cast<std::size_t>(stage)];
}

std::span<const run_stage, RUN_STAGE_COUNT> run_stages()
{
    return STAGES;
}

void stage_reporter::done(run_stage stage)
{
    IMG_REQUIRE(static_cast<std::size_t>(stage) == next_);
    ++next_;
    if (observer_) observer_(stage);
}

void stage_reporter::finish() const
{
    IMG_REQUIRE(next_ == RUN_STAGE_COUNT);
}
