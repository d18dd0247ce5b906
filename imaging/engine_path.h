#pragma once

#include <vector>

// The code the engine's hot stages run. Every path gives the same output bits.
// `literal` runs each stage as written: rows and in-place transposes, every element of
// the kernel plane, the swirl profile for every pixel, the padded square before the
// reduction, one thread. The others run the fast code with vectors of the named width
// (`portable` needs nothing beyond x86-64's SSE2).
enum class engine_path { literal, portable, avx2, avx512 };

// The path in use: the widest this processor supports unless another was chosen.
engine_path engine_current_path();

// The paths this processor can run, `literal` first.
std::vector<engine_path> engine_supported_paths();

// Chooses the path for later stages (tests and benchmarks); it must be supported.
void engine_use_path(engine_path path);

// "literal", "portable", "avx2" or "avx512".
const char* engine_path_name(engine_path path);
