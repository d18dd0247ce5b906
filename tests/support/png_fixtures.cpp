#include "png_fixtures.h"

#include <png.h>

namespace {

int libpng_colour_type(png_colour colour)
{
    switch (colour) {
    case png_colour::grey: return PNG_COLOR_TYPE_GRAY;
    case png_colour::grey_alpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case png_colour::rgb: return PNG_COLOR_TYPE_RGB;
    case png_colour::rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
    case png_colour::palette: return PNG_COLOR_TYPE_PALETTE;
    }
    return PNG_COLOR_TYPE_RGB;
}

void append(png_structp png, png_bytep data, std::size_t count)
{
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + count);
}

void flush_nothing(png_structp) {}

// PNG's checksum (ISO 3309), bit by bit.
std::uint32_t crc_of(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

void put_big_endian(std::vector<std::uint8_t>* bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace

int png_channels_of(png_colour colour)
{
    switch (colour) {
    case png_colour::grey_alpha: return 2;
    case png_colour::rgb: return 3;
    case png_colour::rgba: return 4;
    default: return 1;
    }
}

std::vector<std::uint8_t> libpng_file(const std::vector<std::uint16_t>& samples, int width, int height,
                                      const png_encoding& how)
{
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, append, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), how.bit_depth,
                 libpng_colour_type(how.colour), how.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (std::size_t i = 0; i + 2 < how.palette.size(); i += 3)
        palette.push_back({how.palette[i], how.palette[i + 1], how.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!how.palette_alpha.empty())
        png_set_tRNS(png, info, how.palette_alpha.data(), static_cast<int>(how.palette_alpha.size()), nullptr);
    if (!how.transparent_colour.empty()) {
        png_color_16 colour{};
        colour.gray = how.transparent_colour[0];
        if (how.transparent_colour.size() == 3) {
            colour.red = how.transparent_colour[0];
            colour.green = how.transparent_colour[1];
            colour.blue = how.transparent_colour[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (!how.icc_profile.empty())
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, how.icc_profile.data(),
                     static_cast<png_uint_32>(how.icc_profile.size()));
    std::vector<std::uint8_t> exif = how.exif;
    if (how.file_gamma > 0) png_set_gAMA(png, info, how.file_gamma);
    if (how.chromaticities.size() == 8) {
        const std::vector<double>& c = how.chromaticities;
        png_set_cHRM(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    if (!exif.empty() && !how.exif_after_data) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    png_write_info(png, info);
    // libpng would write the chunk again after the picture data.
    if (!exif.empty() && !how.exif_after_data) png_free_data(png, info, PNG_FREE_EXIF, -1);
    // Samples below 8 bits arrive one to a byte and are packed by libpng.
    if (how.bit_depth < 8) png_set_packing(png);

    const std::size_t per_row = std::size_t(width) * std::size_t(png_channels_of(how.colour));
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(height));
    std::vector<png_bytep> row_pointers;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t i = 0; i < per_row; ++i) {
            const std::uint16_t v = samples[y * per_row + i];
            if (how.bit_depth == 16) rows[y].push_back(static_cast<std::uint8_t>(v >> 8));
            rows[y].push_back(static_cast<std::uint8_t>(v));
        }
        row_pointers.push_back(rows[y].data());
    }
    png_write_image(png, row_pointers.data());
    if (!exif.empty() && how.exif_after_data) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

std::vector<std::uint8_t> with_png_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height)
{
    // The signature (8 bytes), then IHDR: length, "IHDR", width, height, 5 bytes, checksum.
    put_big_endian(&bytes, 16, width);
    put_big_endian(&bytes, 20, height);
    put_big_endian(&bytes, 29, crc_of(bytes.data() + 12, 17));
    return bytes;
}
