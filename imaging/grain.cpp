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

// A value of mean 0 and variance 1 for the counter, nearly normal: the sum of the hash's four
// 16-bit quarters as uniform values (Irwin and Hall), which grain needs no better and costs no
// logarithm or cosine.
double normal(std::uint64_t seed, std::uint64_t counter)
{
    const std::uint64_t bits = mixed(seed ^ mixed(counter));
    const double sum = static_cast<double>((bits & 0xFFFF) + ((bits >> 16) & 0xFFFF) + ((bits >> 32) & 0xFFFF) + (bits >> 48));
    // Four uniform values on 0..1 have the mean 2 and the variance 1/3.
    return ((sum + 2.0) / 65536.0 - 2.0) * std::sqrt(3.0);
}

// The noise of one w x h plane (at least 5 x 5) at each level, as grain_measure measures it.
std::array<float, GRAIN_LEVELS> channel_noise(const float* v, std::int32_t w, std::int32_t h)
{
    const auto step = static_cast<std::int32_t>(
        std::max(1.0, std::ceil(std::sqrt(static_cast<double>(w - 4) * (h - 4) / MEASURED_SAMPLES))));
    const auto width = static_cast<std::size_t>(w);
    std::array<std::vector<float>, GRAIN_LEVELS> gradients, residuals;
    for (std::int32_t y = 2; y < h - 2; y += step)
        for (std::int32_t x = 2; x < w - 2; x += step) {
            const float* at = v + static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            float mean = 0.0f;
            for (std::ptrdiff_t dy = -1; dy <= 1; ++dy)
                for (std::ptrdiff_t dx = -1; dx <= 1; ++dx) mean += at[dy * static_cast<std::ptrdiff_t>(width) + dx];
            // Samples two away share nothing with the residual's neighbourhood, so choosing by
            // them leaves the noise's measure unbiased.
            const auto two_rows = static_cast<std::ptrdiff_t>(2 * width);
            const float gradient = std::fabs(at[2] - at[-2]) + std::fabs(at[two_rows] - at[-two_rows]);
            // Levelled by the mean, not the noisy sample, so that no level cuts off the noise's tails.
            const auto level = static_cast<std::size_t>(level_of(mean / 9.0f));
            gradients[level].push_back(gradient);
            residuals[level].push_back(std::fabs(at[0] - mean / 9.0f));
        }
    std::array<float, GRAIN_LEVELS> sigma{};
    std::array<bool, GRAIN_LEVELS> measured{};
    for (std::size_t level = 0; level < GRAIN_LEVELS; ++level) {
        std::vector<float> sorted = gradients[level];
        if (sorted.size() < 2 * FEWEST_FLAT) continue;
        const double flat_below = median_of(sorted);
        std::vector<float> flat;
        for (std::size_t i = 0; i < gradients[level].size(); ++i)
            if (gradients[level][i] <= flat_below) flat.push_back(residuals[level][i]);
        if (flat.size() < FEWEST_FLAT) continue;
        sigma[level] = static_cast<float>(MAD_TO_SIGMA * RESIDUAL_GAIN * median_of(flat));
        measured[level] = true;
    }
    const std::array<float, GRAIN_LEVELS> found = sigma;
    for (std::size_t level = 0; level < GRAIN_LEVELS; ++level) {
        if (measured[level]) continue;
        for (std::size_t apart = 1; apart < GRAIN_LEVELS; ++apart) {
            if (level >= apart && measured[level - apart]) {
                sigma[level] = found[level - apart];
                break;
            }
            if (level + apart < GRAIN_LEVELS && measured[level + apart]) {
                sigma[level] = found[level + apart];
                break;
            }
        }
    }
    return sigma;
}

} // namespace

grain_profile grain_measure(const float_picture* picture)
{
    IMG_REQUIRE(picture && picture->magic == FLOAT_PICTURE_MAGIC);
    grain_profile profile;
    if (picture->width < 5 || picture->height < 5) return profile;
    parallel_for(3, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            profile.sigma[c] = channel_noise(float_picture_channel(picture, static_cast<int>(c)), picture->width, picture->height);
    });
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
