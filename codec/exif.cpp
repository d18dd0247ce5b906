#include "exif.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr std::uint8_t EXIF_SIGNATURE[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint32_t TIFF_MAGIC = 42;
constexpr std::uint32_t ORIENTATION_TAG = 0x0112;
constexpr std::uint32_t SHORT_TYPE = 3;
constexpr std::size_t IFD_ENTRY_SIZE = 12;

// Numbers of a TIFF block in its byte order; every read is checked against the block's end,
// since offsets in the block come from the file and may point anywhere.
class tiff_block {
public:
    tiff_block(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // False when the block starts with neither byte-order mark.
    bool read_byte_order()
    {
        if (size_ < 2 || data_[0] != data_[1]) return false;
        if (data_[0] != 'I' && data_[0] != 'M') return false;
        big_endian_ = data_[0] == 'M';
        return true;
    }

    bool number(std::size_t at, std::size_t length, std::uint32_t* value) const
    {
        if (at > size_ || size_ - at < length) return false;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t byte = big_endian_ ? i : length - 1 - i;
            v = (v << 8) | data_[at + byte];
        }
        *value = v;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool big_endian_ = false;
};

// Turns interleaved samples, `channels` per pixel, upright. Each upright pixel (x, y) comes
// from the stored pixel (x, y), or (y, x) when the picture lies on its side, then mirrored
// across the stored picture as the orientation says.
template <class Sample>
void turn_samples(std::vector<Sample>* samples, std::size_t width, std::size_t height, std::size_t channels,
                  int orientation)
{
    const bool transposed = orientation >= 5;
    const bool mirror_x = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool mirror_y = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    const std::size_t upright_width = transposed ? height : width;
    const std::size_t upright_height = transposed ? width : height;
    const auto stored = [&](std::size_t x, std::size_t y) {
        std::size_t sx = transposed ? y : x;
        std::size_t sy = transposed ? x : y;
        if (mirror_x) sx = width - 1 - sx;
        if (mirror_y) sy = height - 1 - sy;
        return channels * (sy * width + sx);
    };
    if (!transposed) {
        // Mirroring pairs the pixels up, so swapping every pair once turns the picture in place.
        Sample* data = samples->data();
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t here = channels * (y * width + x), there = stored(x, y);
                if (here < there) std::swap_ranges(data + here, data + here + channels, data + there);
            }
        return;
    }
    std::vector<Sample> upright(samples->size());
    Sample* to = upright.data();
    for (std::size_t y = 0; y < upright_height; ++y)
        for (std::size_t x = 0; x < upright_width; ++x, to += channels)
            std::copy_n(samples->data() + stored(x, y), channels, to);
    *samples = std::move(upright);
}

} // namespace

int exif_orientation(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof EXIF_SIGNATURE || std::memcmp(data, EXIF_SIGNATURE, sizeof EXIF_SIGNATURE) != 0) return 1;
    return exif_tiff_orientation(data + sizeof EXIF_SIGNATURE, size - sizeof EXIF_SIGNATURE);
}

int exif_tiff_orientation(const std::uint8_t* data, std::size_t size)
{
    tiff_block tiff(data, size);
    std::uint32_t magic = 0, ifd = 0, entries = 0;
    if (!tiff.read_byte_order() || !tiff.number(2, 2, &magic) || magic != TIFF_MAGIC || !tiff.number(4, 4, &ifd) ||
        !tiff.number(ifd, 2, &entries))
        return 1;
    // A count beyond the block's end stops at the first entry that cannot be read.
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = std::size_t{ifd} + 2 + i * IFD_ENTRY_SIZE;
        std::uint32_t tag = 0, type = 0, count = 0, value = 0;
        if (!tiff.number(entry, 2, &tag) || !tiff.number(entry + 2, 2, &type) || !tiff.number(entry + 4, 4, &count) ||
            !tiff.number(entry + 8, 2, &value))
            return 1;
        if (tag != ORIENTATION_TAG) continue;
        return type == SHORT_TYPE && count == 1 && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

void turn_upright(pixel_buffer* pixels, int orientation)
{
    if (orientation < 2 || orientation > 8) return;
    const auto width = static_cast<std::size_t>(pixels->width);
    const auto height = static_cast<std::size_t>(pixels->height);
    const auto channels = static_cast<std::size_t>(pixels->channels);
    if (pixels->bits == 8)
        turn_samples(&pixels->samples8, width, height, channels, orientation);
    else
        turn_samples(&pixels->samples16, width, height, channels, orientation);
    if (orientation >= 5) std::swap(pixels->width, pixels->height);
}

void turn_upright(std::vector<float>* values, int* width, int* height, int orientation)
{
    if (orientation < 2 || orientation > 8) return;
    turn_samples(values, static_cast<std::size_t>(*width), static_cast<std::size_t>(*height), 1, orientation);
    if (orientation >= 5) std::swap(*width, *height);
}
