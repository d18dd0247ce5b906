#pragma once

#include <cstddef>
#include <functional>
#include <span>

// The stages of one "Apply Bokeh to Image" run, in the order they run. Progress steps,
// --timings and the tests count and name them from these lists.
enum class run_stage : std::size_t {
    // The square sizes' specified path.
    planes,
    kernel,
    kernel_transform,
    swirl_padding,
    highlights,
    swirl_warp,
    row_transforms,
    column_transforms,
    from_planes,
    // The floating-point path of the full resolution and of linear light; highlights too.
    to_linear,
    blur,
    from_linear,
};

// Which of the two paths a run takes.
enum class run_kind {
    square,    // the specified path: 16-bit samples, the integer spectral product
    floating,  // floating point: full resolution or linear light
};

// The stage's name for progress and timings.
const char* run_stage_name(run_stage stage);

// Every stage of a run of `kind`, in order.
std::span<const run_stage> run_stages(run_kind kind);

// Told after each stage of a run has ended, once per stage of its list and in its order,
// also for a stage that had nothing to do (a swirl stage without the swirl).
using stage_observer = std::function<void(run_stage finished)>;

// Reports a run's stages to an observer and checks that the run reports exactly its list,
// in order: a run whose calls drift from the list fails its contract at the first wrong stage.
class stage_reporter {
public:
    stage_reporter(run_kind kind, const stage_observer& observer);
    // `stage` has ended; it must be the next one of the list.
    void done(run_stage stage);
    // The run is complete; every stage must have been reported.
    void finish() const;

private:
    std::span<const run_stage> stages_;
    const stage_observer& observer_;
    std::size_t next_ = 0;
};
