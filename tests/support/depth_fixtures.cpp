/*
 * Builds JPEG photos that carry a depth map in XMP, for tests that read them back. gdepth_blocks
 * wraps the depth picture in base64 inside the extended XMP, hashes that text for the GUID, names
 * the GUID in the standard XMP and cuts the extended text into blocks. photo_with_blocks then puts
 * the blocks into a JPEG. The GUID ties the two XMP parts together, so the extended text must be
 * complete before it is hashed and must not change afterwards.
 */
#include "depth_fixtures.h"

#include "jpeg_fixtures.h"
#include "png_fixtures.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace {

// `bits` must be from 1 to 31, as a shift by 32 is undefined; md5_hex passes 4 to 23.
std::uint32_t rotate_left(std::uint32_t x, unsigned bits) { return x << bits | x >> (32 - bits); }

// The extension blocks' length and offset go highest byte first, the reverse of the order in
// md5_hex: 0x00012345 gives 00 01 23 45.
void put_big_endian(std::vector<std::uint8_t>* bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<std::uint8_t>(value >> shift));
}

void append(std::vector<std::uint8_t>* bytes, const std::string& text) { bytes->insert(bytes->end(), text.begin(), text.end()); }

// A property as an attribute of rdf:Description, or nothing for an empty value.
std::string attribute(const std::string& name, const std::string& value)
{
    // The value goes in unescaped, so it must hold no double quote, ampersand or less-than sign.
    return value.empty() ? std::string() : "\n   " + name + "=\"" + value + "\"";
}

// Both arguments land inside the opening rdf:Description tag, so each piece has to begin with its
// own white space; the line breaks in gdepth_namespace and attribute() provide it.
std::string xmpmeta(const std::string& namespaces, const std::string& attributes)
{
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"" +
           namespaces + attributes + "/>\n </rdf:RDF>\n</x:xmpmeta>";
}

const std::string gdepth_namespace = "\n    xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\"";

} // namespace

std::string md5_hex(const std::string& bytes)
{
    // One row for each round of 16 steps; the four amounts repeat within the round.
    static constexpr unsigned shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    std::array<std::uint32_t, 64> sines{};
    // The constants are the first 32 bits of the fraction of |sin(i + 1)|, in radians: sin(1) =
    // 0.84147 gives 0xd76aa478.
    for (std::size_t i = 0; i < 64; ++i)
        sines[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
    std::string message = bytes;
    // Padding brings the length to 56 beyond a multiple of 64, leaving 8 bytes for the bit count.
    // Three bytes grow to 56 and then 64, one chunk; 56 bytes grow to 120 and then 128, two
    // chunks.
    message.push_back('\x80');
    while (message.size() % 64 != 56) message.push_back('\0');
    // Counted from `bytes`, since `message` already holds the padding.
    const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>(bits >> (8 * i)));

    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::uint32_t m[16];
        for (std::size_t w = 0; w < 16; ++w) {
            m[w] = 0;
            // Words are read lowest byte first. The cast to uint8_t keeps a byte of 0x80 or more
            // from being sign-extended over the rest of the word.
            for (std::size_t b = 0; b < 4; ++b)
                m[w] |= std::uint32_t(static_cast<std::uint8_t>(message[chunk + 4 * w + b])) << (8 * b);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (std::size_t i = 0; i < 64; ++i) {
            std::uint32_t f = 0;
            std::size_t g = 0;
            // f mixes three of the state words and g picks the message word for the step, so each
            // round uses all 16 in another order: step 16 takes word (5 x 16 + 1) % 16 = 1.
            switch (i / 16) {
            case 0: f = (b & c) | (~b & d), g = i; break;
            case 1: f = (d & b) | (~d & c), g = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d, g = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d), g = (7 * i) % 16; break;
            }
            // Must come before the shuffle below, which overwrites a. The sums wrap at 32 bits, as
            // MD5 requires.
            f += a + sines[i] + m[g];
            a = d;
            d = c;
            c = b;
            b += rotate_left(f, shifts[i / 16][i % 4]);
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint32_t word : h)
        for (int i = 0; i < 4; ++i) {
            // The digest too is lowest byte first: a word 0x67452301 prints as 01234567.
            const auto byte = static_cast<std::uint8_t>(word >> (8 * i));
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
    return hex;
}

std::string base64_text(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (left > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (left > 2) group |= bytes[i + 2];
        // n bytes give n + 1 characters, and "=" fills up the four. The single byte 0x4D makes the
        // group 0x4D0000, whose first two sixes of bits are 19 and 16, so the text is "TQ==".
        for (std::size_t k = 0; k < 4; ++k) text += k <= left ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::vector<std::vector<std::uint8_t>> gdepth_blocks(const std::vector<std::uint8_t>& depth_picture,
                                                     const gdepth_encoding& how)
{
    // A given `data` replaces the base64 of the picture as it stands, which lets a test write a
    // broken or odd GDepth:Data.
    const std::string extended =
        xmpmeta(gdepth_namespace, attribute("GDepth:Data", how.data.empty() ? base64_text(depth_picture) : how.data));
    std::string guid = md5_hex(extended);
    std::transform(guid.begin(), guid.end(), guid.begin(), [](char c) { return char(std::toupper(c)); });
    const std::string standard =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" +
        xmpmeta(gdepth_namespace + "\n    xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"",
                attribute("GDepth:Format", how.format) + attribute("GDepth:Near", how.near) +
                    attribute("GDepth:Far", how.far) + attribute("GDepth:Mime", how.mime) +
                    attribute("xmpNote:HasExtendedXMP", guid)) +
        "\n<?xpacket end=\"w\"?>";

    std::vector<std::vector<std::uint8_t>> blocks = {exif_block(how.orientation, false)};
    blocks.emplace_back();
    append(&blocks.back(), standard_xmp_signature + standard);
    const auto count = static_cast<std::size_t>(how.extension_blocks);
    // Counts down without going below zero in an unsigned type: for two blocks part is 1, then 0.
    // Readers must therefore go by the offset in each block and not by the order they come in.
    for (std::size_t part = count; part-- > 0;) {
        // Neighbouring portions share their bound, so nothing is lost or doubled when the size
        // does not divide: 101 bytes in two blocks give 0 to 50 and 50 to 101.
        const std::size_t begin = extended.size() * part / count, end = extended.size() * (part + 1) / count;
        std::vector<std::uint8_t> block;
        // Each block starts with 35 bytes of signature, 32 of GUID, 4 of total length and 4 of
        // offset. These 75 bytes and the portion must fit in one APP1 segment, so a large picture
        // needs more blocks.
        append(&block, extension_signature + guid);
        put_big_endian(&block, static_cast<std::uint32_t>(extended.size()));
        put_big_endian(&block, static_cast<std::uint32_t>(begin));
        append(&block, extended.substr(begin, end - begin));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<std::uint8_t> depth_ramp_png(int width, int height)
{
    std::vector<std::uint16_t> samples;
    // Column 63 gives 252; from column 64 on the value would pass 255 and no longer fit the 8-bit
    // PNG.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) samples.push_back(static_cast<std::uint16_t>(4 * x));
    return libpng_file(samples, width, height, {.colour = png_colour::grey});
}

std::vector<std::uint8_t> photo_with_blocks(const std::vector<std::vector<std::uint8_t>>& blocks)
{
    encoding how;
    how.app1_blocks = blocks;
    return libjpeg_file(gradient_picture(64, 48).pixels, 64, 48, how);
}
