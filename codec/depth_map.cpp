/*
 * Turns grey pictures into depth maps of floats from 0 to 1, read either from a picture of their
 * own or from one embedded in a JPEG or HEIF photo. Embedded maps take two stages:
 * find_embedded_depth reads only what describes the map, checks it against a byte budget and
 * returns a record with the coded bytes; decode_embedded_depth later works from that record alone.
 * Both kinds of embedded map end up as disparity, 1 at the nearest distance and 0 at the farthest,
 * turned upright. A map that cannot be used while finding becomes a warning and a null result,
 * whereas decoding throws.
 */
#include "depth_map.h"

#include "errors.h"
#include "exif.h"
#include "heif_codec.h"
#include "jpeg_xmp.h"
#include "metadata.h"
#include "photo_file.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

// Reading an embedded map throws picture_format_error with the reason inside this file; the
// catches of find_embedded_depth and decode_embedded_depth put it in their own words.

namespace {

constexpr const char* GDEPTH_NAMESPACE = "http://ns.google.com/photos/1.0/depthmap/";
constexpr const char* XMP_NOTE_NAMESPACE = "http://ns.adobe.com/xmp/note/";

// Being noreturn, it lets the callers dereference an optional right after the check that refuses
// an empty one.
[[noreturn]] void refuse(const std::string& reason) { throw picture_format_error(reason); }

depth_map new_depth_map(int width, int height)
{
    depth_map map{width, height, {}};
    try {
        // Both sides are widened before multiplying, as the product of two ints could overflow.
        // The callers rule out negative sides, which would turn into huge counts.
        map.values.resize(std::size_t(width) * std::size_t(height));
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error("a depth map of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    return map;
}

// How far red, green and blue may lie apart in a grey picture, in levels of 255: JPEG's coding
// of a grey map in colour leaves up to about a dozen.
constexpr int GREY_NOISE_LEVELS = 16;

// The grey of each pixel over full scale: the red sample where the three agree, else their mean,
// once they are seen to lie within the coding noise.
template <class Sample>
void take_grey(const std::vector<Sample>& samples, std::size_t channels, float full_scale, std::vector<float>* values)
{
    // The tolerance scales with the sample depth: 16 for 8-bit samples, 16 * 257 = 4112 for 16-bit
    // ones. Three samples per pixel are read whatever `channels` is, so it must be at least 3; a
    // fourth is skipped by the stride.
    const double noise = GREY_NOISE_LEVELS * (full_scale / 255.0);
    for (std::size_t i = 0; i < values->size(); ++i) {
        const Sample* pixel = samples.data() + i * channels;
        // The braced list makes minmax return copies; the two-argument form would return
        // references.
        const auto [low, high] = std::minmax({pixel[0], pixel[1], pixel[2]});
        if (high - low > noise)
            refuse("It must be a grey picture, and this one has colour: its red, green and blue differ by more than " +
                   std::to_string(GREY_NOISE_LEVELS) + " levels of 255");
        (*values)[i] = low == high ? static_cast<float>(pixel[0]) / full_scale
                                   : static_cast<float>((double(pixel[0]) + pixel[1] + pixel[2]) / (3.0 * full_scale));
    }
}

depth_map fractions_of(const pixel_buffer& pixels)
{
    // Has to come before new_depth_map, which converts the sides to an unsigned type.
    if (pixels.width <= 0 || pixels.height <= 0) refuse("It has no pixels");
    depth_map map = new_depth_map(pixels.width, pixels.height);
    const auto channels = static_cast<std::size_t>(pixels.channels);
    if (pixels.bits == 8)
        take_grey(pixels.samples8, channels, 255.0f, &map.values);
    else
        take_grey(pixels.samples16, channels, 65535.0f, &map.values);
    return map;
}

// The disparity-like value of distance z between `near` and `far`.
float disparity(double z, double near, double far)
{
    // Linear in 1/z, with 1 at `near` and 0 at `far`. For near 1, far 4 and z 2 it is (0.5 - 0.25)
    // / (1 - 0.25) = 0.33. It needs 0 < near < far, which the finding functions check, since equal
    // distances would divide by zero. The clamp takes off rounding errors at both ends.
    const double d = (1 / z - 1 / far) / (1 / near - 1 / far);
    return static_cast<float>(std::clamp(d, 0.0, 1.0));
}

// Takes a whole string as a number in the C locale's notation, whatever the user's locale. An
// empty string gives none, so a missing property and a malformed one look alike to the caller.
std::optional<double> number_of(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Text left over, as in "1.5m", is refused, and so are "inf" and "nan", which from_chars
    // itself accepts.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A missing property reads as an empty string, so callers test for both with empty().
std::string property(const std::map<std::string, std::string>& properties, const std::string& name)
{
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

// Base64 as XMP holds it: line breaks and spaces may fall anywhere, padding may end it.
std::optional<std::vector<std::uint8_t>> from_base64(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        if (c >= '0' && c <= '9') value = c - '0' + 52;
        if (c == '+') value = 62;
        if (c == '/') value = 63;
        // Once padding has begun only white space or more padding may follow. The number of
        // padding characters is not checked: the count of data characters alone settles how the
        // text ends.
        if (value < 0 || padded) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        // Four characters of 6 bits make 24 bits, written as three bytes from the top down.
        if (++count % 4 == 0) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
        }
    }
    // A last group of two or three characters holds one or two bytes; of one, none.
    if (count % 4 == 1) return std::nullopt;
    // Two characters hold 12 bits, of which the low 4 are filler: "TQ==" gives 19 and 16, so 19 *
    // 64 + 16 = 1232, and 1232 >> 4 = 77, the letter M.
    if (count % 4 == 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count % 4 == 3) {
        // Three characters hold 18 bits, of which the low 2 are filler, so the bytes start at bits
        // 10 and 2.
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return bytes;
}

// The GDepth properties of the standard packet, completed by those of the extended XMP.
std::map<std::string, std::string> gdepth_properties(const std::vector<std::span<const std::uint8_t>>& blocks)
{
    const std::string standard = standard_xmp(blocks);
    if (standard.empty()) return {};
    auto properties = xmp_properties(standard, GDEPTH_NAMESPACE);
    const auto note = xmp_properties(standard, XMP_NOTE_NAMESPACE);
    if (!properties || !note) return {};
    // This property names the extended packet that belongs to the photo; only the blocks with that
    // GUID are wanted.
    const std::string guid = property(*note, "HasExtendedXMP");
    if (guid.empty()) return *properties;
    // Extended XMP of another kind may be damaged without concern to the depth map, which the
    // standard packet then does not announce.
    const std::optional<std::string> extended = extended_xmp(blocks, guid);
    if (!extended) {
        if (properties->empty()) return {};
        refuse("its extended XMP is missing or incomplete");
    }
    const auto more = xmp_properties(*extended, GDEPTH_NAMESPACE);
    if (!more) {
        if (properties->empty()) return {};
        refuse("its extended XMP cannot be read");
    }
    // insert keeps keys that are already there, so where both packets give a property the standard
    // one's value wins.
    properties->insert(more->begin(), more->end());
    return *properties;
}

// The width and height a PNG (IHDR) or JPEG (its first SOF marker) declares, or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> declared_size(const std::vector<std::uint8_t>& picture,
                                                                     picture_format format)
{
    // Reads a big-endian number without a bounds check; each use below follows a test of the
    // picture's size.
    const auto number = [&](std::size_t at, std::size_t length) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i) value = value << 8 | picture[at + i];
        return value;
    };
    if (format == picture_format::png) {
        // The 8-byte signature and the 4-byte chunk length come before the chunk type at 12; width
        // and height follow at 16 and 20, so 24 bytes suffice.
        if (picture.size() < 24 || std::memcmp(picture.data() + 12, "IHDR", 4) != 0) return std::nullopt;
        return std::pair(number(16, 4), number(20, 4));
    }
    // Starts behind the two-byte SOI marker. Each round needs four bytes: 0xFF, the marker and its
    // segment's length.
    std::size_t at = 2;
    while (at + 4 <= picture.size() && picture[at] == 0xFF) {
        const std::uint8_t marker = picture[at + 1];
        // A marker may be preceded by any number of 0xFF fill bytes, so this moves on by one and
        // looks again.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // C4, C8 and CC lie within the SOF range but start no frame: they are DHT, JPG and DAC.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // In a frame header the height comes before the width, after the length and one byte of
        // sample precision; the pair is returned as width, height.
        if (frame && at + 9 <= picture.size()) return std::pair(number(at + 7, 2), number(at + 5, 2));
        // Compressed data follows the start of scan, so segments can no longer be stepped over by
        // length.
        if (marker == 0xDA) break;
        // The length counts its own two bytes but not the marker's: a segment at 2 of length 16
        // puts the next marker at 20.
        at += 2 + number(at + 2, 2);
    }
    return std::nullopt;
}

// Google's depth format: GDepth:Format says how the stored fraction dn (0 at Near, 1 at Far)
// follows the distance z.
std::shared_ptr<embedded_depth> find_gdepth(const std::uint8_t* data, std::size_t size)
{
    const auto blocks = jpeg_app1_blocks(data, size);
    const std::map<std::string, std::string> properties = gdepth_properties(blocks);
    if (properties.empty()) return nullptr;

    const std::string format = property(properties, "Format");
    if (format != "RangeInverse" && format != "RangeLinear")
        refuse(format.empty() ? "GDepth:Format is missing"
                              : "GDepth:Format is \"" + format + "\", neither RangeInverse nor RangeLinear");
    const std::optional<double> near = number_of(property(properties, "Near"));
    const std::optional<double> far = number_of(property(properties, "Far"));
    if (!near || !far) refuse("GDepth:Near or GDepth:Far is missing or no number");
    // Strict on both sides, because the later conversions divide by the distances and by the
    // difference of their inverses.
    if (!(*near > 0 && *near < *far)) refuse("GDepth:Near and GDepth:Far are no distances with 0 < Near < Far");
    const std::string mime = property(properties, "Mime");
    const std::optional<picture_format> stored =
        mime == "image/png" ? picture_format::png : mime == "image/jpeg" ? std::optional(picture_format::jpeg) : std::nullopt;
    if (!stored) refuse("GDepth:Mime is \"" + mime + "\", neither image/png nor image/jpeg");
    const std::string text = property(properties, "Data");
    if (text.empty()) refuse("GDepth:Data is missing");
    std::optional<std::vector<std::uint8_t>> picture = from_base64(text);
    if (!picture) refuse("GDepth:Data is not base64");
    // The bytes must agree with the declared type, as declared_size picks its parser by that type.
    if (sniff_format(picture->data(), picture->size()) != stored) refuse("GDepth:Data holds no " + mime + " picture");
    // Only the header is read here, so that an oversized map can be turned down before its pixels
    // are decoded.
    const auto size_of_map = declared_size(*picture, *stored);
    if (!size_of_map || size_of_map->first == 0 || size_of_map->second == 0)
        refuse("GDepth:Data holds a " + mime + " picture without a size");

    auto found = std::make_shared<embedded_depth>();
    // Empties `picture`, so the format and size have to be read before this.
    found->coded = std::move(*picture);
    // Sides beyond int are far over any budget, as the next check says.
    found->width = static_cast<int>(std::min<std::uint32_t>(size_of_map->first, INT_MAX));
    found->height = static_cast<int>(std::min<std::uint32_t>(size_of_map->second, INT_MAX));
    found->range_inverse = format == "RangeInverse";
    found->near = *near;
    found->far = *far;
    // The orientation comes from the photo's own Exif block, not from the map's picture; without
    // such a block the record keeps its default.
    const auto exif = std::find_if(blocks.begin(), blocks.end(), [](std::span<const std::uint8_t> b) {
        return b.size() >= 6 && std::equal(b.begin(), b.begin() + 6, "Exif\0\0");
    });
    if (exif != blocks.end()) found->orientation = exif_orientation(exif->data(), exif->size());
    return found;
}

// Undoes the stored scale to get distances, then rescales these as disparity. With near 1, far 4
// and a stored 0.5, RangeInverse gives z = 4 / (4 - 1.5) = 1.6 and disparity 0.5, while
// RangeLinear gives z = 2.5 and disparity 0.2.
depth_map decoded_gdepth(const embedded_depth& found)
{
    depth_map map = decode_depth_map(found.coded.data(), found.coded.size(), found.max_bytes);
    const double n = found.near, f = found.far;
    for (float& v : map.values) {
        const double dn = v;
        // As dn lies in 0..1, the divisor runs from f down to n and stays above zero.
        const double z = found.range_inverse ? f * n / (f - dn * (f - n)) : n + dn * (f - n);
        v = disparity(z, n, f);
    }
    map.near = n;
    map.far = f;
    // Comes last and gets the sides by pointer, as a quarter turn swaps them.
    turn_upright(&map.values, &map.width, &map.height, found.orientation);
    return map;
}

// HEIF's depth representations: each stored fraction is 0 at the smallest of what the type
// quantizes (inverse Z, disparity or Z) and 1 at the largest. Of none, the type is disparity.
int representation_type(const std::optional<depth_representation>& kind) { return kind ? kind->type : 1; }

bool has_distances(const std::optional<depth_representation>& kind)
{
    // Type 2 is the one that stores Z itself. An absent `kind` counts as type 1, so the first test
    // fails before anything is dereferenced.
    return representation_type(kind) == 2 && kind->z_near && kind->z_far;
}

std::shared_ptr<embedded_depth> find_heif_depth(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes,
                                                std::vector<std::string>& warnings)
{
    const std::optional<heif_depth_header> header = heif_find_depth(data, size, max_bytes);
    if (!header) return nullptr;
    const std::optional<depth_representation>& kind = header->representation;
    const int type = representation_type(kind);
    // Only distances that the decoding will compute with can refuse the map; for type 0, whose
    // values need no conversion, unusable ones are merely not reported.
    if (has_distances(kind) && !(*kind->z_near > 0 && *kind->z_near < *kind->z_far))
        refuse("its nearest and farthest distances are no distances with 0 < near < far");
    if (!kind)
        warnings.emplace_back("The photo's depth map does not say what its values mean; lighter was taken as nearer, "
                              "in even steps of disparity.");
    else if (type == 2 && !has_distances(kind))
        warnings.emplace_back("The photo's depth map holds distances without their nearest and farthest; darker was "
                              "taken as nearer, in even steps of disparity.");
    else if (type >= 3)
        warnings.emplace_back("The photo's depth map holds disparities on a scale of its own that is not read; lighter "
                              "was taken as nearer, in even steps of disparity.");
    auto found = std::make_shared<embedded_depth>();
    found->heif = true;
    // The whole file is copied, since decoding happens later and starts again from the file's
    // bytes.
    found->coded.assign(data, data + size);
    found->width = header->width;
    found->height = header->height;
    return found;
}

depth_map decoded_heif_depth(const embedded_depth& found)
{
    const std::optional<heif_depth_image> stored = heif_decode_depth(found.coded.data(), found.coded.size(), found.max_bytes);
    if (!stored) refuse("it is no longer in the file");
    const heif_depth_header& header = stored->header;
    const std::optional<depth_representation>& kind = header.representation;
    const int type = representation_type(kind);
    depth_map map = new_depth_map(header.width, header.height);
    // 10 bits give 1023 and 16 bits give 65535, the most the type holds.
    const std::uint16_t full_scale = static_cast<std::uint16_t>((1u << stored->bits) - 1);
    for (std::size_t i = 0; i < map.values.size(); ++i) {
        // Samples above full scale are cut to it, so that the fraction cannot exceed 1.
        const double fraction = double(std::min(stored->samples[i], full_scale)) / full_scale;
        // Types other than 2 grow towards the viewer and are kept as they are. Type 2 grows with
        // distance: it goes through disparity when its distances are known, so 0.5 between 1 and 4
        // is z = 2.5 and becomes 0.2, and is simply reversed when they are not.
        if (type != 2)
            map.values[i] = static_cast<float>(fraction);
        else if (has_distances(kind))
            map.values[i] = disparity(*kind->z_near + fraction * (*kind->z_far - *kind->z_near), *kind->z_near, *kind->z_far);
        else
            map.values[i] = static_cast<float>(1 - fraction);
    }
    // Uniform inverse Z is disparity between its distances already.
    const bool inverse_distances = type == 0 && kind->z_near && kind->z_far && *kind->z_near > 0 && *kind->z_near < *kind->z_far;
    // Distances are set only when they are valid: type 2's were checked in finding, type 0's just
    // above. Otherwise the map's own defaults stand.
    if (has_distances(kind) || inverse_distances) {
        map.near = *kind->z_near;
        map.far = *kind->z_far;
    }
    turn_upright(&map.values, &map.width, &map.height, header.orientation);
    return map;
}

} // namespace

depth_map decode_depth_map(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    if (size == 0) refuse("The file is empty");
    return fractions_of(decode_photo(data, size, max_bytes).pixels);
}

depth_map read_depth_map(const std::string& path, const std::string& role)
{
    // Outside the try block, so a failure to read the file keeps its own message.
    const std::vector<std::uint8_t> bytes = read_file_bytes(path);
    try {
        return decode_depth_map(bytes.data(), bytes.size());
    } catch (const picture_format_error& e) {
        throw picture_format_error("Cannot use file \"" + path + "\" as a " + role + ". " + e.what());
    }
}

std::uint64_t embedded_depth_budget(int width, int height)
{
    // Allows four times the photo's pixels but at least 2^20, so small photos may still carry a
    // larger map. A 4000 x 3000 photo gets 48,000,000 pixels and 288,000,000 bytes; a 500 x 400
    // one would get 800,000 pixels and is raised to 1,048,576, or 6,291,456 bytes. Negative sides
    // count as 0.
    const std::uint64_t pixels = std::max<std::uint64_t>(4 * std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0)),
                                                         std::uint64_t{1} << 20);
    return std::min(6 * pixels, MAX_PICTURE_BYTES);
}

std::shared_ptr<const embedded_depth> find_embedded_depth(const std::uint8_t* data, std::size_t size,
                                                          std::vector<std::string>& warnings, std::uint64_t max_bytes)
{
    try {
        const std::optional<picture_format> format = sniff_format(data, size);
        std::shared_ptr<embedded_depth> found;
        if (format == picture_format::jpeg) found = find_gdepth(data, size);
        if (format == picture_format::heif) found = find_heif_depth(data, size, max_bytes, warnings);
        // Null without a new warning means that the photo has no map, or is of a format not
        // searched for one.
        if (!found) return nullptr;
        const auto width = static_cast<std::uint64_t>(found->width), height = static_cast<std::uint64_t>(found->height);
        if (!picture_size_allowed(width, height, DEPTH_BYTES_PER_PIXEL, max_bytes))
            refuse(picture_too_large_message(width, height, DEPTH_BYTES_PER_PIXEL, max_bytes));
        // Kept in the record so that decoding works under the same limit as finding.
        found->max_bytes = max_bytes;
        return found;
    } catch (const user_error& e) {
        // A bad map must not stop the photo from opening, so its reason goes into a warning and
        // the function returns null.
        warnings.push_back(std::string("The photo's depth map was left out: ") + e.what() + ".");
    } catch (const std::bad_alloc&) {
        warnings.emplace_back("The photo's depth map was left out: there is not enough memory for it.");
    }
    return nullptr;
}

depth_map decode_embedded_depth(const embedded_depth& found)
{
    try {
        // Only a picture_format_error is reworded; other exceptions, such as one for lack of
        // memory, keep their own type and text.
        return found.heif ? decoded_heif_depth(found) : decoded_gdepth(found);
    } catch (const picture_format_error& e) {
        throw picture_format_error(std::string("The photo's depth map cannot be used: ") + e.what() + ".");
    }
}
