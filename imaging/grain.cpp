#include "grain.h"

#include "contract.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#define IMG_MODULE "grain"

namespace {

// The samples a channel is measured on, at most, and the flat ones a level needs.
constexpr double MEASURED_SAMPLES = 1 << 20;
constexpr std::size_t FEWEST_FLAT = 32;
// A median absolute deviation times this is a normal distribution's standard deviation.
constexpr double MAD_TO_SIGMA = 1.4826;
// The residual from a 3 x 3 mean keeps 8 / 9 of white noise's variance.
const double RESIDUAL_GAIN = 3.0 / std::sqrt(8.0);
constexpr std::size_t ROW_GRAIN = 16;

int level_of(float value)
{
    return std::clamp(static_cast<int>(value * (GRAIN_LEVELS / 256.0f)), 0, GRAIN_LEVELS - 1);
}

double median_of(std::vector<float>& values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// SplitMix64: a well-mixed 64-bit value for each counter.
std::uint64_t mixed(std::uint64_t counter)
{
    std::uint64_t z = counter + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A standard normal value for the counter, by Box and Muller from the hash's two halves.
double normal(std::uint64_t seed, std::uint64_t counter)
{
    const std::uint64_t bits = mixed(seed ^ mixed(counter));
    const double u1 = (static_cast<double>(bits >> 32) + 1.0) / 4294967296.0;
    const double u2 = static_cast<double>(bits & 0xFFFFFFFFull) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

} // namespace

grain_profile grain_measure(const float_picture* picture)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    grain_profile profile;
    const std::int32_t w = picture->width, h = picture->height;
    if (w < 5 || h < 5) return profile;
    const auto step = static_cast<std::int32_t>(
        std::max(1.0, std::ceil(std::sqrt(static_cast<double>(w - 4) * (h - 4) / MEASURED_SAMPLES))));
    const auto width = static_cast<std::size_t>(w);
    for (int c = 0; c < 3; ++c) {
        const float* v = float_picture_channel(picture, c);
        std::array<std::vector<float>, GRAIN_LEVELS> gradients, residuals;
        for (std::int32_t y = 2; y < h - 2; y += step)
            for (std::int32_t x = 2; x < w - 2; x += step) {
                const float* at = v + static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
                float mean = 0.0f;
                for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
                    for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) mean += at[dy * static_cast<std::ptrdiff_t>(width) + dx];
                // Samples two away share nothing with the residual's neighbourhood, so choosing
                // by them leaves the noise's measure unbiased.
                const auto two_rows = static_cast<std::ptrdiff_t>(2 * width);
                const float gradient = std::fabs(at[2] - at[-2]) + std::fabs(at[two_rows] - at[-two_rows]);
                // Levelled by the mean, not the noisy sample, so that no level cuts off the noise's tails.
                const int level = level_of(mean / 9.0f);
                gradients[static_cast<std::size_t>(level)].push_back(gradient);
                residuals[static_cast<std::size_t>(level)].push_back(std::fabs(at[0] - mean / 9.0f));
            }
        std::array<bool, GRAIN_LEVELS> measured{};
        for (std::size_t level = 0; level < GRAIN_LEVELS; ++level) {
            std::vector<float> sorted = gradients[level];
            if (sorted.size() < 2 * FEWEST_FLAT) continue;
            const double flat_below = median_of(sorted);
            std::vector<float> flat;
            for (std::size_t i = 0; i < gradients[level].size(); ++i)
                if (gradients[level][i] <= flat_below) flat.push_back(residuals[level][i]);
            if (flat.size() < FEWEST_FLAT) continue;
            profile.sigma[static_cast<std::size_t>(c)][level] =
                static_cast<float>(MAD_TO_SIGMA * RESIDUAL_GAIN * median_of(flat));
            measured[level] = true;
        }
        for (std::size_t level = 0; level < GRAIN_LEVELS; ++level) {
            if (measured[level]) continue;
            for (std::size_t apart = 1; apart < GRAIN_LEVELS; ++apart) {
                if (level >= apart && measured[level - apart]) {
                    profile.sigma[static_cast<std::size_t>(c)][level] = profile.sigma[static_cast<std::size_t>(c)][level - apart];
                    break;
                }
                if (level + apart < GRAIN_LEVELS && measured[level + apart]) {
                    profile.sigma[static_cast<std::size_t>(c)][level] = profile.sigma[static_cast<std::size_t>(c)][level + apart];
                    break;
                }
            }
        }
    }
    return profile;
}

double grain_kept(double radius)
{
    return 1.0 / (1.0 + std::numbers::pi * radius * radius);
}

void grain_add(float_picture* picture, const float* coc, float radius, const grain_profile& profile, float amount,
               std::uint64_t seed)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    IMG_REQUIRE(amount >= 0.0f);
    if (amount == 0.0f) return;
    const auto width = static_cast<std::size_t>(picture->width);
    float* planes[3] = {float_picture_channel(picture, 0), float_picture_channel(picture, 1),
                        float_picture_channel(picture, 2)};
    parallel_for(static_cast<std::size_t>(picture->height), ROW_GRAIN, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * width; i < end * width; ++i) {
            const double r = coc ? std::fabs(coc[i]) : std::fabs(radius);
            if (r == 0.0) continue;
            const double removed = amount * std::sqrt(1.0 - grain_kept(r));
            for (std::size_t c = 0; c < 3; ++c) {
                float& sample = planes[c][i];
                const double sigma = removed * profile.sigma[c][static_cast<std::size_t>(level_of(sample))];
                if (sigma > 0.0) sample += static_cast<float>(sigma * normal(seed, 3 * i + c));
            }
        }
    });
}
