#include "photo_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

void copy_pixel(const pixel_buffer& from, std::size_t from_pixel, pixel_buffer* to, std::size_t to_pixel)
{
    const auto n = static_cast<std::size_t>(from.channels);
    if (from.bits == 8)
        std::copy_n(from.samples8.begin() + std::ptrdiff_t(from_pixel * n), n, to->samples8.begin() + std::ptrdiff_t(to_pixel * n));
    else
        std::copy_n(from.samples16.begin() + std::ptrdiff_t(from_pixel * n), n, to->samples16.begin() + std::ptrdiff_t(to_pixel * n));
}

pixel_buffer mirrored_left_right(const pixel_buffer& image)
{
    pixel_buffer out = image;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            copy_pixel(image, std::size_t(y * image.width + image.width - 1 - x), &out, std::size_t(y * image.width + x));
    return out;
}

// The top row becomes the right-hand column.
pixel_buffer turned_clockwise(const pixel_buffer& image)
{
    pixel_buffer out = image;
    std::swap(out.width, out.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            copy_pixel(image, std::size_t(y * image.width + x), &out, std::size_t(x * out.width + out.width - 1 - y));
    return out;
}

pixel_buffer turned_clockwise(pixel_buffer image, int quarter_turns)
{
    for (int i = 0; i < quarter_turns; ++i) image = turned_clockwise(image);
    return image;
}

// Big-endian numbers, as ICC profiles hold them.
struct profile_bytes {
    std::vector<std::uint8_t> bytes;
    void put(std::uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void put(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    void put_fixed(double value) { put(static_cast<std::uint32_t>(std::lround(value * 65536)), 4); }
    void align() { bytes.resize((bytes.size() + 3) / 4 * 4, 0); }
};

} // namespace

pixel_buffer gradient_pixels(int width, int height, int channels, int bits)
{
    pixel_buffer pixels{width, height, channels, bits, {}, {}};
    const long max = bits == 8 ? 255 : 65535;
    const long w = std::max(width - 1, 1), h = std::max(height - 1, 1);
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            const long values[4] = {max * x / w, max * y / h, (max * 40 + max * 170 * (x + y) / (w + h)) / 255,
                                    max - max * (x + y) / (w + h)};
            for (int c = 0; c < channels; ++c) {
                if (bits == 8)
                    pixels.samples8.push_back(static_cast<std::uint8_t>(values[c]));
                else
                    pixels.samples16.push_back(static_cast<std::uint16_t>(values[c]));
            }
        }
    return pixels;
}

pixel_buffer pixels_of(const rgb8_image& image) { return {image.width, image.height, 3, 8, image.pixels, {}}; }

std::uint32_t sample_at(const pixel_buffer& pixels, int x, int y, int c)
{
    const auto at = std::size_t((y * pixels.width + x) * pixels.channels + c);
    return pixels.bits == 8 ? pixels.samples8[at] : pixels.samples16[at];
}

pixel_buffer as_viewers_show(const pixel_buffer& stored, int orientation)
{
    switch (orientation) {
    case 2: return mirrored_left_right(stored);
    case 3: return turned_clockwise(stored, 2);
    case 4: return turned_clockwise(mirrored_left_right(stored), 2);
    case 5: return turned_clockwise(mirrored_left_right(stored), 3);
    case 6: return turned_clockwise(stored, 1);
    case 7: return turned_clockwise(mirrored_left_right(stored), 1);
    case 8: return turned_clockwise(stored, 3);
    default: return stored;
    }
}

double mean_abs_error(const pixel_buffer& a, const pixel_buffer& b)
{
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.bits != b.bits) return 1e9;
    double sum = 0;
    std::size_t count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.channels; ++c, ++count)
                sum += std::abs(double(sample_at(a, x, y, c)) - double(sample_at(b, x, y, c)));
    if (count == 0) return 1e9;
    return sum / double(count) / (a.bits == 8 ? 1.0 : 257.0);
}

std::vector<std::uint8_t> icc_test_profile(const std::string& colour_space, std::uint32_t curve_points)
{
    profile_bytes curve;
    curve.put("curv");
    curve.put(0, 4);
    if (curve_points == 0) {
        curve.put(1, 4);
        curve.put(0x0233, 2);  // gamma 2.2 as u8Fixed8
    } else {
        curve.put(curve_points, 4);
        for (std::uint32_t i = 0; i < curve_points; ++i)
            curve.put(static_cast<std::uint32_t>(65535.0 * std::pow(i / double(curve_points), 2.2)), 2);
    }
    const auto xyz = [](double x, double y, double z) {
        profile_bytes tag;
        tag.put("XYZ ");
        tag.put(0, 4);
        tag.put_fixed(x);
        tag.put_fixed(y);
        tag.put_fixed(z);
        return tag.bytes;
    };
    profile_bytes description;
    const std::string name = "Marvane test profile";
    description.put("desc");
    description.put(0, 4);
    description.put(static_cast<std::uint32_t>(name.size() + 1), 4);
    description.put(name);
    description.put(0, 1);
    description.put(0, 4);                   // Unicode language
    description.put(0, 4);                   // Unicode count
    description.put(0, 2);                   // ScriptCode code
    description.put(0, 1);                   // ScriptCode count
    description.bytes.resize(description.bytes.size() + 67, 0);

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> tags = {
        {"desc", description.bytes}, {"wtpt", xyz(0.9642, 1.0, 0.8249)}};
    if (colour_space == "GRAY") {
        tags.push_back({"kTRC", curve.bytes});
    } else {
        tags.push_back({"rXYZ", xyz(0.4361, 0.2225, 0.0139)});
        tags.push_back({"gXYZ", xyz(0.3851, 0.7169, 0.0971)});
        tags.push_back({"bXYZ", xyz(0.1431, 0.0606, 0.7141)});
        for (const char* trc : {"rTRC", "gTRC", "bTRC"}) tags.push_back({trc, curve.bytes});
    }

    profile_bytes profile;
    profile.put(0, 4);  // the size, filled in at the end
    profile.put(0, 4);
    profile.put(0x02100000, 4);
    profile.put("mntr");
    profile.put(colour_space);
    profile.put("XYZ ");
    for (const std::uint32_t field : {2024u, 1u, 1u, 0u, 0u, 0u}) profile.put(field, 2);
    profile.put("acsp");
    profile.bytes.resize(64, 0);
    profile.put(0, 4);  // perceptual rendering intent
    profile.put_fixed(0.9642);
    profile.put_fixed(1.0);
    profile.put_fixed(0.8249);
    profile.bytes.resize(128, 0);
    profile.put(static_cast<std::uint32_t>(tags.size()), 4);
    std::size_t offset = 128 + 4 + 12 * tags.size();
    for (const auto& [signature, data] : tags) {
        profile.put(signature);
        profile.put(static_cast<std::uint32_t>(offset), 4);
        profile.put(static_cast<std::uint32_t>(data.size()), 4);
        offset = (offset + data.size() + 3) / 4 * 4;
    }
    for (const auto& tag : tags) {
        profile.bytes.insert(profile.bytes.end(), tag.second.begin(), tag.second.end());
        profile.align();
    }
    const auto size = static_cast<std::uint32_t>(profile.bytes.size());
    for (int i = 0; i < 4; ++i) profile.bytes[std::size_t(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    return profile.bytes;
}
