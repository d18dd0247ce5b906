#include "heif_codec.h"

#include "errors.h"
#include "icc_profile.h"
#include "picture_limit.h"
#include "pixel_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>

namespace {

struct context_freer {
    void operator()(heif_context* context) const noexcept { heif_context_free(context); }
};
struct handle_releaser {
    void operator()(const heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct image_releaser {
    void operator()(const heif_image* image) const noexcept { heif_image_release(image); }
};
struct options_freer {
    void operator()(heif_decoding_options* options) const noexcept { heif_decoding_options_free(options); }
};

[[noreturn]] void refuse(const std::string& reason) { throw picture_format_error("HEIF error: " + reason); }

// libheif's messages may end in a line break.
void check(const heif_error& result)
{
    if (result.code == heif_error_Ok) return;
    std::string message = result.message ? result.message : "the file is damaged";
    message.erase(message.find_last_not_of(" \n") + 1);
    refuse(message);
}

// Refuses a picture without pixels or over the pixel limit.
void check_size(int width, int height, std::uint64_t max_pixels)
{
    if (width <= 0 || height <= 0) refuse("the picture has no pixels");
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    if (!picture_size_allowed(w, h, max_pixels)) throw picture_format_error(picture_too_large_message(w, h, max_pixels));
}

// Copies the decoded interleaved rows; deeper samples, little-endian in 16 bits with `depth`
// significant ones, are scaled to 16 bits.
void copy_samples(const std::uint8_t* plane, int stride, int depth, pixel_buffer* pixels)
{
    const std::size_t count = std::size_t(pixels->width) * static_cast<std::size_t>(pixels->channels);
    for (std::size_t y = 0; y < std::size_t(pixels->height); ++y) {
        const std::uint8_t* in = plane + y * static_cast<std::size_t>(stride);
        if (pixels->bits == 8) {
            std::memcpy(pixels->samples8.data() + y * count, in, count);
            continue;
        }
        const std::uint32_t max = (std::uint32_t{1} << depth) - 1;
        std::uint16_t* out = pixels->samples16.data() + y * count;
        for (std::size_t i = 0; i < count; ++i, in += 2) {
            const std::uint32_t v = std::min<std::uint32_t>(in[0] | std::uint32_t{in[1]} << 8, max);
            out[i] = static_cast<std::uint16_t>((v * 65535 + max / 2) / max);
        }
    }
}

} // namespace

photo heif_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_pixels)
{
    const std::unique_ptr<heif_context, context_freer> context(heif_context_alloc());
    if (!context) throw out_of_memory_error("libheif's working memory");
    // libheif refuses a side that reaches its own limit, 32768 unless set: set just past ours,
    // it leaves the decision to the pixel limit.
    heif_context_set_maximum_image_size_limit(context.get(),
                                              static_cast<int>(std::min<std::uint64_t>(max_pixels + 1, INT_MAX)));
    check(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr));
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &primary));
    const std::unique_ptr<heif_image_handle, handle_releaser> handle(primary);

    check_size(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary), max_pixels);
    const bool alpha = heif_image_handle_has_alpha_channel(primary);
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(primary) > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

    const std::unique_ptr<heif_decoding_options, options_freer> options(heif_decoding_options_alloc());
    if (!options) throw out_of_memory_error("libheif's working memory");
    options->strict_decoding = 1;
    heif_image* decoded = nullptr;
    check(heif_decode_image(primary, &decoded, heif_colorspace_RGB, chroma, options.get()));
    const std::unique_ptr<heif_image, image_releaser> image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int depth = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
    if (!plane || depth < 1 || depth > 16 || (depth > 8) != deep) refuse("the decoded picture has no usable samples");
    // The coded picture, not the header, decides what was decoded.
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    check_size(width, height, max_pixels);

    photo opened;
    opened.pixels = new_pixel_buffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                     alpha ? 4 : 3, deep ? 16 : 8);
    copy_samples(plane, stride, depth, &opened.pixels);
    if (alpha && heif_image_handle_is_premultiplied_alpha(primary)) unpremultiply(&opened.pixels);
    const heif_color_profile_type profile_type = heif_image_handle_get_color_profile_type(primary);
    if (profile_type == heif_color_profile_type_prof || profile_type == heif_color_profile_type_rICC) {
        std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(primary));
        check(heif_image_handle_get_raw_color_profile(primary, profile.data()));
        keep_rgb_profile(&opened, profile.data(), profile.size());
    }
    return opened;
}
