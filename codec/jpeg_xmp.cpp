#include "jpeg_xmp.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char STANDARD_SIGNATURE[] = "http://ns.adobe.com/xap/1.0/";
constexpr char EXTENSION_SIGNATURE[] = "http://ns.adobe.com/xmp/extension/";
constexpr std::size_t GUID_LENGTH = 32;

using block = std::span<const std::uint8_t>;

// The signature with its terminating zero, as the block begins.
bool signed_as(block b, const char* signature, std::size_t length)
{
    return b.size() >= length + 1 && std::memcmp(b.data(), signature, length + 1) == 0;
}

std::uint32_t big_endian(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One block of the extended XMP: where its bytes go in the whole.
struct portion {
    std::uint32_t full_length;
    std::uint32_t offset;
    block bytes;
};

} // namespace

std::vector<block> jpeg_app1_blocks(const std::uint8_t* data, std::size_t size)
{
    std::vector<block> blocks;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return blocks;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) break;
        const std::uint8_t marker = data[at + 1];
        // Fill bytes may stand before a marker.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // The scan's coded data follows SOS; EOI ends the file.
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t length = std::size_t{data[at + 2]} << 8 | data[at + 3];
        if (length < 2 || length > size - at - 2) break;
        if (marker == 0xE1) blocks.emplace_back(data + at + 4, length - 2);
        at += 2 + length;
    }
    return blocks;
}

std::string standard_xmp(const std::vector<block>& blocks)
{
    constexpr std::size_t length = sizeof STANDARD_SIGNATURE - 1;
    for (const block b : blocks)
        if (signed_as(b, STANDARD_SIGNATURE, length))
            return std::string(reinterpret_cast<const char*>(b.data()) + length + 1, b.size() - length - 1);
    return {};
}

std::optional<std::string> extended_xmp(const std::vector<block>& blocks, const std::string& guid)
{
    constexpr std::size_t length = sizeof EXTENSION_SIGNATURE - 1;
    constexpr std::size_t header = length + 1 + GUID_LENGTH + 8;
    if (guid.size() != GUID_LENGTH) return std::nullopt;
    std::vector<portion> portions;
    for (const block b : blocks) {
        if (b.size() < header || !signed_as(b, EXTENSION_SIGNATURE, length) ||
            std::memcmp(b.data() + length + 1, guid.data(), GUID_LENGTH) != 0)
            continue;
        const std::uint8_t* numbers = b.data() + length + 1 + GUID_LENGTH;
        portions.push_back({big_endian(numbers), big_endian(numbers + 4), b.subspan(header)});
    }
    if (portions.empty()) return std::nullopt;
    std::sort(portions.begin(), portions.end(), [](const portion& a, const portion& b) { return a.offset < b.offset; });
    // Each portion must start where the one before ends and the last end at the full length, so
    // the whole is no larger than the blocks that carry it.
    const std::uint32_t full_length = portions.front().full_length;
    std::uint64_t covered = 0;
    for (const portion& p : portions) {
        if (p.full_length != full_length || p.offset != covered) return std::nullopt;
        covered += p.bytes.size();
    }
    if (covered != full_length) return std::nullopt;
    std::string joined;
    joined.reserve(full_length);
    for (const portion& p : portions) joined.append(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
    return joined;
}
