/*
 * Forwards two OpenCV filters to a shared library that is loaded on first use. Each wrapper asks
 * for one shared table of function pointers; the first request opens the library and looks up both
 * symbols, and later ones reuse the table. A failure at either stage becomes an imaging_error.
 */
#include "ximgproc_module.h"

#include "errors.h"
#include "seeded_numbers.h"

#include <opencv2/ximgproc/edge_filter.hpp>
#include <opencv2/ximgproc/weighted_median_filter.hpp>

#include <dlfcn.h>

#include <string>

namespace {

// The filters' entry points, found by their linkage names.
struct ximgproc_functions {
    // decltype does not evaluate its operand, so the header supplies the signatures without the
    // program linking to the module.
    decltype(&cv::ximgproc::guidedFilter) guided_filter = nullptr;
    decltype(&cv::ximgproc::weightedMedianFilter) weighted_median = nullptr;
};

ximgproc_functions opened_module()
{
    // Kept open for the rest of the process: the filters may run again at any time.
    void* module = dlopen(MARVANE_XIMGPROC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // dlerror() can return null, which must not be appended to a std::string.
    const auto failure = [](const char* reason) {
        return imaging_error(std::string("OpenCV's extended image processing library " MARVANE_XIMGPROC_LIBRARY
                                         ", which Select Subject and the depth refinement use, cannot be loaded: ") +
                             (reason ? reason : "it was not found"));
    };
    if (!module) throw failure(dlerror());
    ximgproc_functions functions;
    functions.guided_filter = reinterpret_cast<decltype(functions.guided_filter)>(
        dlsym(module, "_ZN2cv8ximgproc12guidedFilterERKNS_11_InputArrayES3_RKNS_12_OutputArrayEidi"));
    functions.weighted_median = reinterpret_cast<decltype(functions.weighted_median)>(
        dlsym(module, "_ZN2cv8ximgproc20weightedMedianFilterERKNS_11_InputArrayES3_RKNS_12_OutputArrayEidiS3_"));
    if (!functions.guided_filter || !functions.weighted_median) throw failure(dlerror());
    return functions;
}

// Opened once; after a failure, the next call tries again.
const ximgproc_functions& module_functions()
{
    // Concurrent first callers wait here for a single initialisation.
    static const ximgproc_functions functions = opened_module();
    return functions;
}

} // namespace

void ximgproc_guided_filter(cv::InputArray guide, cv::InputArray src, cv::OutputArray dst, int radius, double eps)
{
    // Calls through a pointer have no default arguments, so the -1 is spelled out.
    module_functions().guided_filter(guide, src, dst, radius, eps, -1);
}

void ximgproc_weighted_median(cv::InputArray joint, cv::InputArray src, cv::OutputArray dst, int radius, double sigma)
{
    // Lives until the filter returns or throws, then restores the caller's state.
    const seeded_random_numbers seeded;
    module_functions().weighted_median(joint, src, dst, radius, sigma, cv::ximgproc::WMF_EXP, cv::noArray());
}
