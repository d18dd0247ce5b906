/*
 * Detects once which engine paths the processor can run and keeps the current choice in one
 * process-wide atomic, which starts at the last path detected.
 */
#include "engine_path.h"

#include "contract.h"

#include <algorithm>
#include <atomic>

#define IMG_MODULE "engine_path"

namespace {

std::vector<engine_path> detect_supported_paths()
{
    // Order matters: chosen() starts from back(), so wider paths must be pushed later; `literal`
    // keeps the list from being empty.
    std::vector<engine_path> paths{engine_path::literal};
#if defined(MARVANE_SIMD_X86)
    paths.push_back(engine_path::portable);
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) paths.push_back(engine_path::avx2);
    if (__builtin_cpu_supports("avx512f")) paths.push_back(engine_path::avx512);
#endif
    return paths;
}

const std::vector<engine_path>& supported()
{
    static const std::vector<engine_path> paths = detect_supported_paths();
    return paths;
}

std::atomic<engine_path>& chosen()
{
    static std::atomic<engine_path> path{supported().back()};
    return path;
}

} // namespace

engine_path engine_current_path()
{
    return chosen().load();
}

std::vector<engine_path> engine_supported_paths()
{
    return supported();
}

void engine_use_path(engine_path path)
{
    // Without this check, fast_kernels() in fftimage.cpp could pick kernels whose instructions the
    // processor lacks.
    IMG_REQUIRE(std::find(supported().begin(), supported().end(), path) != supported().end());
    chosen().store(path);
}

const char* engine_path_name(engine_path path)
{
    switch (path) {
    case engine_path::literal: return "literal";
    case engine_path::portable: return "portable";
    case engine_path::avx2: return "avx2";
    case engine_path::avx512: return "avx512";
    }
    // Reached only by a value that is none of the four enumerators, such as a cast integer.
    return "?";
}
