/*
 * Fixes the order of stages for each kind of run and holds the run to it: stage_reporter walks the
 * list for its kind, next_ marking the stage expected next, and finish requires that the walk
 * reached the end.
 */
#include "run_stages.h"

#include "contract.h"

#include <array>

#define IMG_MODULE "run_stages"

namespace {

using enum run_stage;

constexpr run_stage SQUARE_STAGES[] = {planes,     kernel,         kernel_transform,  swirl_padding, highlights,
                                       swirl_warp, row_transforms, column_transforms, from_planes};
constexpr run_stage FLOATING_STAGES[] = {to_linear, highlights, blur, from_linear};

// Indexed by the enum's value, so these texts must stay in the order run_stage declares its
// stages, with from_linear the highest.
constexpr std::array<const char*, static_cast<std::size_t>(from_linear) + 1> NAMES{
    "planes and tables",
    "kernel synthesis",
    "kernel forward FFT",
    "swirl padding",
    "highlights",
    "swirl forward warp",
    "image to planes, row FFTs",
    "column FFTs, spectral product",
    "inverse row FFTs, planes to image, unwarp",
    "to linear light",
    "blur",
    "from linear light",
};

} // namespace

const char* run_stage_name(run_stage stage)
{
    return NAMES[static_cast<std::size_t>(stage)];
}

std::span<const run_stage> run_stages(run_kind kind)
{
    if (kind == run_kind::square) return SQUARE_STAGES;
    return FLOATING_STAGES;
}

stage_reporter::stage_reporter(run_kind kind, const stage_observer& observer)
    : stages_(run_stages(kind)), observer_(observer)
{
}

void stage_reporter::done(run_stage stage)
{
    IMG_REQUIRE(next_ < stages_.size() && stages_[next_] == stage);
    // Advanced before the observer is called, so the stage counts as done even if the observer
    // throws.
    ++next_;
    if (observer_) observer_(stage);
}

void stage_reporter::finish() const
{
    IMG_REQUIRE(next_ == stages_.size());
}
