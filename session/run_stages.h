#pragma once

#include <cstddef>
#include <functional>
#include <span>

// The stages of one "Apply Bokeh to Image" run, in the order they run. Progress steps,
// --timings and the tests count and name them from this list.
enum class run_stage : std::size_t {
    planes,
    kernel,
    kernel_transform,
    swirl_padding,
    highlights,
    swirl_warp,
    to_planes,
    forward_transform,
    spectral_product,
    inverse_transform,
    from_planes,
};
inline constexpr std::size_t RUN_STAGE_COUNT = static_cast<std::size_t>(run_stage::from_planes) + 1;

// The stage's name for progress and timings.
const char* run_stage_name(run_stage stage);

// Every stage in order.
std::span<const run_stage, RUN_STAGE_COUNT> run_stages();

// Told after each stage of a run has ended, once per stage of the list and in its order,
// also for a stage that had nothing to do (a swirl stage without the swirl).
using stage_observer = std::function<void(run_stage finished)>;

// Reports a run's stages to an observer and checks that the run reports exactly the list,
// in order: a run whose calls drift from the list fails its contract at the first wrong stage.
class stage_reporter {
public:
    explicit stage_reporter(const stage_observer& observer) : observer_(observer) {}
    // `stage` has ended; it must be the next one of the list.
    void done(run_stage stage);
    // The run is complete; every stage must have been reported.
    void finish() const;

private:
    const stage_observer& observer_;
    std::size_t next_ = 0;
};
