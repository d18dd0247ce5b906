/*
 * Builds ICC profiles of several kinds in memory with lcms2 and converts colours to sRGB as a
 * reference for tests. The builders make a profile handle and pass it to one function that
 * serialises and closes it, so the results are plain bytes with nothing left to release. Tone
 * curves and pipelines are freed as soon as the profile has been made from them, since lcms2 keeps
 * its own copies.
 */
#include "icc_profiles.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace {

// A failure here is a bug in the test; it ends the program.
void require(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "icc_profiles: %s failed\n", what);
    std::abort();
}

// Takes over the profile and closes it. Builders pass on what lcms2 returned without a test, as
// null is caught here. The first save, without a buffer, only reports the size needed.
std::vector<std::uint8_t> saved(cmsHPROFILE profile)
{
    require(profile != nullptr, "making the profile");
    cmsUInt32Number size = 0;
    require(cmsSaveProfileToMem(profile, nullptr, &size), "sizing the profile");
    std::vector<std::uint8_t> bytes(size);
    require(cmsSaveProfileToMem(profile, bytes.data(), &size), "saving the profile");
    cmsCloseProfile(profile);
    return bytes;
}

// The white point as chromaticity x, y and luminance Y.
const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};

const cmsCIExyYTRIPLE adobe_primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};

// An RGB profile of Adobe RGB's primaries with `curve` on each channel; takes the curve.
cmsHPROFILE adobe_primaries_with(cmsToneCurve* curve)
{
    // The same curve serves all three channels, so it is freed once, not three times.
    cmsToneCurve* const curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &adobe_primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

cmsHPROFILE adobe_rgb_like() { return adobe_primaries_with(cmsBuildGamma(nullptr, 2.2)); }

} // namespace

std::vector<std::uint8_t> adobe_rgb_like_profile() { return saved(adobe_rgb_like()); }

// Gives red, green and blue tables of gamma 2.2, 2.3 and 2.4, so that mixed-up channels show.
// `points` must be at least 2, since positions are divided by points - 1. With 3 points the middle
// red entry is 0.5^2.2 * 65535, about 14263.
std::vector<std::uint8_t> tabulated_profile(std::size_t points)
{
    cmsToneCurve* curves[3] = {};
    std::vector<cmsUInt16Number> table(points);
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < points; ++i)
            table[i] = static_cast<cmsUInt16Number>(
                std::lround(65535.0 * std::pow(double(i) / double(points - 1), 2.2 + 0.1 * c)));
        curves[c] = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(points), table.data());
    }
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &adobe_primaries, curves);
    for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
    return saved(profile);
}

std::vector<std::uint8_t> mixed_curves_profile()
{
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    std::vector<cmsUInt16Number> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double v = double(i) / double(table.size() - 1);
        // sRGB's transfer curve: a straight line near black, a power above it.
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535.0));
    }
    // Red and green get pure gammas and blue a sampled table, so a reader meets both forms of
    // curve in one profile.
    cmsToneCurve* const curves[3] = {cmsBuildGamma(nullptr, 1.8), cmsBuildGamma(nullptr, 2.2),
                                     cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data())};
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
    return saved(profile);
}

std::vector<std::uint8_t> grey_profile(double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    // A grey profile has no primaries, only a white point, here D50, and one curve.
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

std::vector<std::uint8_t> lab_profile() { return saved(cmsCreateLab4Profile(nullptr)); }

std::vector<std::uint8_t> device_link_profile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE adobe = adobe_rgb_like();
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, adobe, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    require(transform != nullptr, "making the transform");
    // The link is made from the transform, so the transform is deleted only afterwards. 4.3 is the
    // ICC version of the new profile.
    cmsHPROFILE link = cmsTransform2DeviceLink(transform, 4.3, 0);
    cmsDeleteTransform(transform);
    cmsCloseProfile(adobe);
    cmsCloseProfile(srgb);
    return saved(link);
}

namespace {

// Every CMYK value to the same Lab value.
int to_mid_grey(const cmsUInt16Number*, cmsUInt16Number out[], void*)
{
    // L* of 50 on a scale where 65535 stands for 100. 0x8080 is the zero of a* and b*, which makes
    // the colour neutral. Returning 1 lets the sampling go on.
    out[0] = static_cast<cmsUInt16Number>(50 * 65535 / 100);
    out[1] = out[2] = 0x8080;
    return 1;
}

} // namespace

std::vector<std::uint8_t> mid_grey_cmyk_profile()
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    require(profile != nullptr, "making the placeholder");
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Two grid points on each of the four inks make 16 nodes of three values. All nodes hold the
    // same colour, so interpolating between them gives it too.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    require(lut && table && cmsStageSampleCLut16bit(table, to_mid_grey, nullptr, 0), "sampling the table");
    // The pipeline owns the stage from here on, so freeing the pipeline below frees the table as
    // well.
    require(cmsPipelineInsertStage(lut, cmsAT_BEGIN, table), "building the pipeline");
    // Only the table from CMYK to Lab is written, so the profile can serve as a source of colours
    // but not as a destination.
    require(cmsWriteTag(profile, cmsSigAToB0Tag, lut) && cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()),
            "writing the tags");
    cmsPipelineFree(lut);
    return saved(profile);
}

// `rgb` holds three values for each pixel, from 0 to 1, and the result has the same layout. An
// empty input gives an empty result.
std::vector<double> to_srgb_in_doubles(const std::vector<double>& rgb, const std::vector<std::uint8_t>& profile)
{
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    require(source != nullptr && srgb != nullptr, "opening the profiles");
    // Without the optimisation lcms2 evaluates the full chain of curves and matrices and doesn't
    // replace it with a precomputed approximation, which suits a reference value.
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    require(transform != nullptr, "making the transform");
    std::vector<double> converted(rgb.size());
    cmsDoTransform(transform, rgb.data(), converted.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
    // In floating point lcms2 leaves colours beyond sRGB's gamut unclipped.
    for (double& value : converted) value = std::clamp(value, 0.0, 1.0);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return converted;
}
