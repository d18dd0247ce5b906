#include "heif_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libheif/heif.h>

namespace {

void check(const heif_error& result, const char* what)
{
    if (result.code == heif_error_Ok) return;
    std::fprintf(stderr, "libheif_file: %s failed: %s\n", what, result.message);
    std::abort();
}

heif_error append(heif_context*, const void* data, std::size_t size, void* user_data)
{
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(user_data);
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), from, from + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

void put_big_endian(std::vector<std::uint8_t>* bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

} // namespace

std::vector<std::uint8_t> libheif_file(const pixel_buffer& picture, const heif_encoding& how)
{
    const bool alpha = picture.channels == 4;
    const bool deep = picture.bits == 16;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder), "finding the HEVC encoder");
    check(heif_encoder_set_lossy_quality(encoder, how.quality), "setting the quality");
    check(heif_encoder_set_logging_level(encoder, 0), "quietening x265");

    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* image = nullptr;
    check(heif_image_create(picture.width, picture.height, heif_colorspace_RGB, chroma, &image), "creating the image");
    check(heif_image_add_plane(image, heif_channel_interleaved, picture.width, picture.height, deep ? 10 : 8),
          "adding the plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.channels);
    for (std::size_t y = 0; y < std::size_t(picture.height); ++y) {
        std::uint8_t* row = plane + y * std::size_t(stride);
        for (std::size_t i = 0; i < count; ++i) {
            if (!deep) {
                row[i] = picture.samples8[y * count + i];
                continue;
            }
            const auto v = static_cast<std::uint16_t>(picture.samples16[y * count + i] >> 6);
            row[2 * i] = static_cast<std::uint8_t>(v);
            row[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    if (!how.icc_profile.empty())
        check(heif_image_set_raw_color_profile(image, "prof", how.icc_profile.data(), how.icc_profile.size()),
              "setting the profile");

    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = static_cast<heif_orientation>(how.orientation);
    check(heif_context_encode_image(context, image, encoder, options, nullptr), "encoding");
    std::vector<std::uint8_t> bytes;
    heif_writer writer{1, append};
    check(heif_context_write(context, &writer, &bytes), "writing");
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

std::vector<std::uint8_t> with_heif_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height)
{
    // An ispe box: size, "ispe", version and flags, width, height.
    for (std::size_t at = 4; at + 16 <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, "ispe", 4) == 0) {
            put_big_endian(&bytes, at + 8, width);
            put_big_endian(&bytes, at + 12, height);
        }
    return bytes;
}
