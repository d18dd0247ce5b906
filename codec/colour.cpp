#include "colour.h"

#include "contract.h"

#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#define IMG_MODULE "colour"

// Every call into lcms2 runs in a context of its own whose error handler drops the message:
// lcms2 then returns null, and a null profile, curve or transform is all this file needs to know.
// The context is made first and so released last, after everything made in it.

namespace {

struct context_deleter {
    void operator()(cmsContext context) const noexcept { cmsDeleteContext(context); }
};
using context_ptr = std::unique_ptr<std::remove_pointer_t<cmsContext>, context_deleter>;

struct profile_deleter {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using profile_ptr = std::unique_ptr<void, profile_deleter>;

struct transform_deleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using transform_ptr = std::unique_ptr<void, transform_deleter>;

void drop_message(cmsContext, cmsUInt32Number, const char*) {}

context_ptr quiet_context()
{
    context_ptr context(cmsCreateContext(nullptr, nullptr));
    if (!context) throw std::bad_alloc();
    cmsSetLogErrorHandlerTHR(context.get(), drop_message);
    return context;
}

profile_ptr open_profile(cmsContext context, const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return {};
    return profile_ptr(cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// Profiles that describe a device or a colour space; links, abstract and named-colour profiles
// transform between other profiles and say nothing about the picture's own numbers.
bool describes_colours(cmsHPROFILE profile)
{
    switch (cmsGetDeviceClass(profile)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
        return true;
    default:
        return false;
    }
}

// Grey pictures arrive as RGB, so a grey profile acts as an RGB profile with sRGB's white and
// primaries and its grey curve on every channel: neutral pixels stay neutral and get the
// grey profile's tones.
profile_ptr rgb_profile_for_grey(cmsContext context, cmsHPROFILE grey)
{
    auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(grey, cmsSigGrayTRCTag));
    if (!curve) return {};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* const curves[3] = {curve, curve, curve};
    return profile_ptr(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
}

// The transform from `bytes` to sRGB for 8-bit samples in `format`; null when lcms2 cannot make one.
transform_ptr transform_to_srgb(cmsContext context, const std::vector<std::uint8_t>& bytes, cmsUInt32Number format,
                                cmsUInt32Number flags = 0)
{
    profile_ptr source = open_profile(context, bytes);
    if (!source || !describes_colours(source.get())) return {};
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space == cmsSigGrayData)
        source = rgb_profile_for_grey(context, source.get());
    else if (space != cmsSigRgbData)
        return {};
    if (!source) return {};
    const profile_ptr srgb(cmsCreate_sRGBProfileTHR(context));
    if (!srgb) throw std::bad_alloc();
    return transform_ptr(
        cmsCreateTransformTHR(context, source.get(), format, srgb.get(), format, INTENT_PERCEPTUAL, flags));
}

// The tables hold the curve at i / 65535 and its inverse at the floats from 2^-64 up to 2 whose
// bits differ by whole steps of 2^15, that is 256 nodes to a binary octave. Between nodes both are
// interpolated linearly; within an octave a float's bits grow linearly with its value, so the
// inverse's node and fraction come straight from the bits.
constexpr std::size_t curve_samples = 65536;
constexpr float lowest_node = 0x1p-64f;
constexpr float above_nodes = 2.0f;
constexpr std::uint32_t lowest_bits = std::bit_cast<std::uint32_t>(lowest_node);
constexpr int node_shift = 15;
constexpr std::size_t inverse_nodes =
    ((std::bit_cast<std::uint32_t>(above_nodes) - lowest_bits) >> node_shift) + 1;

float linear_of(const tone_curves::curve_tables& c, float encoded)
{
    if (encoded > 0.0f && encoded < 1.0f) {
        const float at = encoded * float(curve_samples - 1);
        const auto i = static_cast<std::size_t>(at);
        const float t = at - static_cast<float>(i);
        return c.linear[i] + (c.linear[i + 1] - c.linear[i]) * t;
    }
    if (encoded >= 1.0f) return c.white + (encoded - 1.0f) * c.slope;
    return c.linear[0];
}

float encoded_of(const tone_curves::curve_tables& c, float linear)
{
    if (linear >= lowest_node && linear < above_nodes) {
        const std::uint32_t offset = std::bit_cast<std::uint32_t>(linear) - lowest_bits;
        const std::size_t node = offset >> node_shift;
        const float t = static_cast<float>(offset & ((1u << node_shift) - 1)) * (1.0f / (1u << node_shift));
        return c.encoded[node] + (c.encoded[node + 1] - c.encoded[node]) * t;
    }
    if (linear >= above_nodes) return 1.0f + (linear - c.white) / c.slope;
    if (linear > 0.0f) return c.encoded[0] * (linear / lowest_node);
    return 0.0f;
}

// The exact inverse of the sampled curve: where the interpolated samples reach `linear`.
double exact_encoded(const tone_curves::curve_tables& c, double linear)
{
    if (linear >= c.white) return 1.0 + (linear - c.white) / c.slope;
    if (!(linear > c.linear[0])) return 0.0;
    const auto first = c.linear.begin();
    const std::size_t i = std::size_t(std::upper_bound(first, first + curve_samples, linear) - first) - 1;
    const double t = (linear - c.linear[i]) / (double(c.linear[i + 1]) - c.linear[i]);
    return (double(i) + t) / double(curve_samples - 1);
}

// lcms2 rounds what a table curve gives to 16 bits, which in the shadows is coarse next to a
// float; its entries are interpolated here as lcms2 does, without the rounding.
float table_value(const cmsUInt16Number* table, std::size_t entries, double encoded)
{
    const double at = encoded * double(entries - 1);
    const std::size_t i = std::min(static_cast<std::size_t>(at), entries - 2);
    const double t = at - double(i);
    return static_cast<float>((table[i] + (double(table[i + 1]) - table[i]) * t) / 65535.0);
}

// Samples `curve`; false when it is not rising, starts below 0 or ends at 2 or above.
bool sample(const cmsToneCurve* curve, tone_curves::curve_tables& c)
{
    const std::size_t entries = cmsGetToneCurveEstimatedTableEntries(curve);
    const cmsUInt16Number* table = cmsGetToneCurveEstimatedTable(curve);
    const bool tabulated = cmsGetToneCurveParametricType(curve) == 0 && entries >= 2 && table;
    c.linear.resize(curve_samples + 1);
    for (std::size_t i = 0; i < curve_samples; ++i) {
        const double encoded = double(i) / double(curve_samples - 1);
        c.linear[i] = tabulated ? table_value(table, entries, encoded)
                                : cmsEvalToneCurveFloat(curve, static_cast<float>(encoded));
    }
    c.white = c.linear[curve_samples - 1];
    if (!(c.linear[0] >= 0.0f && c.white > c.linear[0] && c.white < above_nodes)) return false;
    if (!std::is_sorted(c.linear.begin(), c.linear.begin() + curve_samples)) return false;
    const std::size_t last_part = curve_samples / 256;
    const float last_slope = (c.white - c.linear[curve_samples - 1 - last_part]) * float(curve_samples - 1) / float(last_part);
    c.slope = std::max(last_slope, c.white - c.linear[0]);
    c.linear[curve_samples] = c.white + c.slope / float(curve_samples - 1);
    c.encoded.resize(inverse_nodes);
    for (std::size_t node = 0; node < inverse_nodes; ++node) {
        const float linear = std::bit_cast<float>(lowest_bits + static_cast<std::uint32_t>(node << node_shift));
        c.encoded[node] = static_cast<float>(exact_encoded(c, linear));
    }
    return true;
}

// The three curves of an RGB or grey profile; false when any is missing or unusable.
bool sample_profile(cmsHPROFILE profile, std::array<tone_curves::curve_tables, 3>& curves)
{
    const bool grey = cmsGetColorSpace(profile) == cmsSigGrayData;
    if (!grey && cmsGetColorSpace(profile) != cmsSigRgbData) return false;
    const cmsTagSignature tags[3] = {grey ? cmsSigGrayTRCTag : cmsSigRedTRCTag,
                                     grey ? cmsSigGrayTRCTag : cmsSigGreenTRCTag,
                                     grey ? cmsSigGrayTRCTag : cmsSigBlueTRCTag};
    for (int channel = 0; channel < 3; ++channel) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, tags[channel]));
        if (!curve || !sample(curve, curves[std::size_t(channel)])) return false;
    }
    return true;
}

// convert_to_srgb for samples of either depth, in lcms2's formats `rgb` and `rgba` for them,
// the transform made with `flags`.
template <typename Sample>
void convert_samples(Sample* samples, std::size_t pixels, int channels, const std::vector<std::uint8_t>& profile,
                     cmsUInt32Number rgb, cmsUInt32Number rgba, cmsUInt32Number flags)
{
    IMG_REQUIRE(channels == 3 || channels == 4);
    if (profile.empty() || pixels == 0) return;
    const context_ptr context = quiet_context();
    // Without cmsFLAGS_COPY_ALPHA lcms2 never writes the alpha sample, so in place it stays as it was.
    const transform_ptr transform = transform_to_srgb(context.get(), profile, channels == 4 ? rgba : rgb, flags);
    if (!transform) return;
    // cmsDoTransform counts pixels in 32 bits.
    constexpr std::size_t chunk = std::size_t{1} << 24;
    for (std::size_t done = 0; done < pixels; done += chunk) {
        Sample* at = samples + done * std::size_t(channels);
        cmsDoTransform(transform.get(), at, at, static_cast<cmsUInt32Number>(std::min(chunk, pixels - done)));
    }
}

} // namespace

bool usable_profile(const std::vector<std::uint8_t>& profile)
{
    if (profile.empty()) return true;
    const context_ptr context = quiet_context();
    return transform_to_srgb(context.get(), profile, TYPE_RGB_8) != nullptr;
}

void drop_unusable_profile(std::vector<std::uint8_t>& profile, std::vector<std::string>& warnings)
{
    if (usable_profile(profile)) return;
    profile.clear();
    warnings.emplace_back("The colour profile is damaged or not for RGB or grey pictures; the picture is taken as sRGB.");
}

void convert_to_srgb(std::uint8_t* samples, std::size_t pixels, int channels, const std::vector<std::uint8_t>& profile)
{
    convert_samples(samples, pixels, channels, profile, TYPE_RGB_8, TYPE_RGBA_8, 0);
}

void convert_to_srgb(std::uint16_t* samples, std::size_t pixels, int channels, const std::vector<std::uint8_t>& profile)
{
    // lcms2 optimises 16-bit transforms into a table whose interpolation strays by several 8-bit
    // levels where colours leave sRGB's gamut; evaluated whole, they stay within a 16-bit level.
    convert_samples(samples, pixels, channels, profile, TYPE_RGB_16, TYPE_RGBA_16, cmsFLAGS_NOOPTIMIZE);
}

std::vector<std::uint8_t> srgb_profile()
{
    // Made once: lcms2 stamps a profile with the second it is made, and every file gets the same.
    static const std::vector<std::uint8_t> made = [] {
        const context_ptr context = quiet_context();
        const profile_ptr srgb(cmsCreate_sRGBProfileTHR(context.get()));
        cmsUInt32Number size = 0;
        if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &size)) throw std::bad_alloc();
        std::vector<std::uint8_t> bytes(size);
        if (!cmsSaveProfileToMem(srgb.get(), bytes.data(), &size)) throw std::bad_alloc();
        return bytes;
    }();
    return made;
}

std::vector<std::uint8_t> gamma_profile(double gamma, const chromaticities& colours)
{
    const context_ptr context = quiet_context();
    if (!(gamma > 0.05 && gamma < 20)) return {};
    struct curve_deleter {
        void operator()(cmsToneCurve* curve) const noexcept { cmsFreeToneCurve(curve); }
    };
    const std::unique_ptr<cmsToneCurve, curve_deleter> curve(cmsBuildGamma(context.get(), gamma));
    if (!curve) return {};
    const cmsCIExyY white = {colours.white_x, colours.white_y, 1.0};
    const cmsCIExyYTRIPLE primaries = {{colours.red_x, colours.red_y, 1.0},
                                       {colours.green_x, colours.green_y, 1.0},
                                       {colours.blue_x, colours.blue_y, 1.0}};
    cmsToneCurve* const curves[3] = {curve.get(), curve.get(), curve.get()};
    const profile_ptr profile(cmsCreateRGBProfileTHR(context.get(), &white, &primaries, curves));
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    return bytes;
}

cmyk_conversion::cmyk_conversion(const std::vector<std::uint8_t>& profile, bool inverted)
{
    context_ptr context = quiet_context();
    const profile_ptr source = open_profile(context.get(), profile);
    if (!source || cmsGetColorSpace(source.get()) != cmsSigCmykData || !describes_colours(source.get())) return;
    const profile_ptr srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb) throw std::bad_alloc();
    void* made = cmsCreateTransformTHR(context.get(), source.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(),
                                       TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!made) return;
    transform_ = std::shared_ptr<void>(made, transform_deleter());
    context_ = std::shared_ptr<void>(context.release(), [](void* c) { cmsDeleteContext(static_cast<cmsContext>(c)); });
}

void cmyk_conversion::convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const
{
    IMG_REQUIRE(usable());
    IMG_REQUIRE(pixels <= std::numeric_limits<cmsUInt32Number>::max());
    cmsDoTransform(transform_.get(), cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
}

tone_curves::tone_curves(const std::vector<std::uint8_t>& profile)
{
    const context_ptr context = quiet_context();
    const profile_ptr own = open_profile(context.get(), profile);
    if (own && sample_profile(own.get(), curves_)) return;
    const profile_ptr srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb) throw std::bad_alloc();
    const bool sampled = sample_profile(srgb.get(), curves_);
    IMG_REQUIRE(sampled);
}

float tone_curves::to_linear(int channel, float encoded) const
{
    IMG_REQUIRE(channel >= 0 && channel < 3);
    return linear_of(curves_[std::size_t(channel)], encoded);
}

float tone_curves::to_encoded(int channel, float linear) const
{
    IMG_REQUIRE(channel >= 0 && channel < 3);
    return encoded_of(curves_[std::size_t(channel)], linear);
}

void tone_curves::to_linear(int channel, const float* encoded, float* linear, std::size_t count) const
{
    IMG_REQUIRE(channel >= 0 && channel < 3);
    const curve_tables& c = curves_[std::size_t(channel)];
    for (std::size_t i = 0; i < count; ++i) linear[i] = linear_of(c, encoded[i]);
}

void tone_curves::to_encoded(int channel, const float* linear, float* encoded, std::size_t count) const
{
    IMG_REQUIRE(channel >= 0 && channel < 3);
    const curve_tables& c = curves_[std::size_t(channel)];
    for (std::size_t i = 0; i < count; ++i) encoded[i] = encoded_of(c, linear[i]);
}
