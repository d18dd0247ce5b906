/*
 * Moves pictures between HEIF bytes and the program's own buffers through libheif. Reading opens a
 * context on the caller's bytes, holds the declared sizes against the byte budget, decodes
 * strictly, checks the decoded size again and then copies the rows out. The two depth functions
 * both start in find_depth, so looking a depth image up and decoding it later apply the same
 * checks. Encoding runs the other way: rows become an 8-bit libheif image, the encoder codes it,
 * metadata is attached, and the finished file is gathered by a callback. Failed libheif calls
 * become exceptions in check, so its objects sit in unique_ptrs that release them whichever step
 * throws.
 */
#include "heif_codec.h"

#include "errors.h"
#include "heif_items.h"
#include "icc_profile.h"
#include "picture_limit.h"
#include "pixel_rows.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <libheif/heif.h>

namespace {

// The deleters here let unique_ptr call libheif's own release functions, since its C objects may
// not be freed with delete.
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

// Never returns, so a caller needs no return statement after it and may rely on the tested
// condition from there on.
[[noreturn]] void refuse(const std::string& reason) { throw picture_format_error("HEIF error: " + reason); }

// libheif's messages may end in a line break.
void check(const heif_error& result)
{
    // Warnings are not looked at: any code other than Ok throws, and Ok is the one way past this
    // line.
    if (result.code == heif_error_Ok) return;
    std::string message = result.message ? result.message : "the file is damaged";
    // For a message of nothing but spaces and line breaks the search gives npos, and npos + 1
    // wraps to 0, so the whole text is erased rather than the call failing.
    message.erase(message.find_last_not_of(" \n") + 1);
    refuse(message);
}

// Refuses a picture without pixels or over the budget for `bytes_per_pixel`.
void check_size(int width, int height, std::uint64_t bytes_per_pixel, std::uint64_t max_bytes)
{
    // Has to come before the casts below: a negative side turned unsigned would look like a huge
    // picture and get the wrong refusal.
    if (width <= 0 || height <= 0) refuse("the picture has no pixels");
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    // Thrown directly instead of through refuse, so the size message carries no "HEIF error: " in
    // front.
    if (!picture_size_allowed(w, h, bytes_per_pixel, max_bytes))
        throw picture_format_error(picture_too_large_message(w, h, bytes_per_pixel, max_bytes));
}

// Copies the decoded interleaved rows; deeper samples, little-endian in 16 bits with `depth`
// significant ones, are scaled to 16 bits.
void copy_samples(const std::uint8_t* plane, int stride, int depth, pixel_buffer* pixels)
{
    // Samples in a row, not bytes: a 16-bit row of this count takes twice as many bytes in the
    // plane.
    const std::size_t count = std::size_t(pixels->width) * static_cast<std::size_t>(pixels->channels);
    for (std::size_t y = 0; y < std::size_t(pixels->height); ++y) {
        // Rows start `stride` bytes apart, which may be more than their samples fill, so each row
        // is located from the plane's start and not from the end of the previous one.
        const std::uint8_t* in = plane + y * static_cast<std::size_t>(stride);
        if (pixels->bits == 8) {
            std::memcpy(pixels->samples8.data() + y * count, in, count);
            continue;
        }
        // The largest value of the coded depth, 1023 for 10 bits. The caller has already limited
        // `depth` to 9..16 here, so the shift is in range and the division below is never by zero.
        const std::uint32_t max = (std::uint32_t{1} << depth) - 1;
        std::uint16_t* out = pixels->samples16.data() + y * count;
        for (std::size_t i = 0; i < count; ++i, in += 2) {
            // Put together byte by byte, so the result is the same on a host of either byte order.
            // A sample with bits set above `depth` is held at the maximum, as it would otherwise
            // scale past 65535 and wrap.
            const std::uint32_t v = std::min<std::uint32_t>(in[0] | std::uint32_t{in[1]} << 8, max);
            // Adding half the divisor rounds to nearest: at 10 bits, 512 gives (33553920 + 511) /
            // 1023 = 32800, and 1023 gives exactly 65535. Even at 16 bits the largest sum, 65535 *
            // 65535 + 32767, still fits in 32 bits.
            out[i] = static_cast<std::uint16_t>((v * 65535 + max / 2) / max);
        }
    }
}

// A context holding the file's bytes where they are, with libheif's side limit left to ours.
std::unique_ptr<heif_context, context_freer> read_context(const std::uint8_t* data, std::size_t size,
                                                          std::uint64_t max_bytes)
{
    std::unique_ptr<heif_context, context_freer> context(heif_context_alloc());
    if (!context) throw out_of_memory_error("libheif's working memory");
    // libheif refuses a side that reaches its own limit, 32768 unless set: set just past ours,
    // it leaves the decision to the budget.
    heif_context_set_maximum_image_size_limit(context.get(),
                                              static_cast<int>(std::min<std::uint64_t>(max_bytes / 3 + 1, INT_MAX)));
    // The context goes on pointing into `data`, so the caller's bytes must stay in place and
    // unchanged until the context is gone.
    check(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr));
    return context;
}

// Decoding options shared by the photo and the depth image, so that damaged coded data makes
// either decode fail instead of giving a partial picture.
std::unique_ptr<heif_decoding_options, options_freer> strict_options()
{
    std::unique_ptr<heif_decoding_options, options_freer> options(heif_decoding_options_alloc());
    if (!options) throw out_of_memory_error("libheif's working memory");
    options->strict_decoding = 1;
    return options;
}

struct representation_freer {
    void operator()(const heif_depth_representation_info* info) const noexcept { heif_depth_representation_info_free(info); }
};

// Asked of the primary image's handle with the depth image's ID, not of the depth image's own
// handle. Gives nothing when the file has no such information, which callers must tell apart from
// type 0.
std::optional<depth_representation> representation_of(const heif_image_handle* primary, heif_item_id depth)
{
    const heif_depth_representation_info* got = nullptr;
    if (!heif_image_handle_get_depth_image_representation_info(primary, depth, &got) || !got) return std::nullopt;
    const std::unique_ptr<const heif_depth_representation_info, representation_freer> info(got);
    // libheif stores the file's number as it is: read as the enumeration, one beyond its values
    // would be undefined.
    std::underlying_type_t<heif_depth_representation_type> type = 0;
    // Copies the raw bits into the enumeration's underlying integer type, which has the same size,
    // so the range test below works on a plain number.
    std::memcpy(&type, &info->depth_representation_type, sizeof type);
    if (type > heif_depth_representation_type_nonuniform_disparity)
        refuse("the depth image's representation type " + std::to_string(type) + " is none that HEIF defines");
    depth_representation made;
    made.type = static_cast<int>(type);
    // A distance or disparity is taken over only when its flag is set; otherwise it stays empty,
    // so an absent value is not mistaken for a zero.
    if (info->has_z_near) made.z_near = info->z_near;
    if (info->has_z_far) made.z_far = info->z_far;
    if (info->has_d_min) made.d_min = info->d_min;
    if (info->has_d_max) made.d_max = info->d_max;
    return made;
}

// The primary image's depth image, its sizes checked before anything is decoded.
struct found_depth {
    // Declared before the handle and therefore destroyed after it, so the depth handle is released
    // while its context still exists.
    std::unique_ptr<heif_context, context_freer> context;
    std::unique_ptr<heif_image_handle, handle_releaser> depth;
    heif_depth_header header;
};

// Gives none when the primary image has no depth image, and throws when it has one that is damaged
// or too large. The result owns the context, so its handle can still be decoded after this
// returns, provided the file's bytes are still there.
std::optional<found_depth> find_depth(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    found_depth found{read_context(data, size, max_bytes), nullptr, {}};
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(found.context.get(), &primary));
    const std::unique_ptr<heif_image_handle, handle_releaser> primary_handle(primary);
    heif_item_id id = 0;
    // The list has room for one ID, so of several depth images the first one listed is used.
    if (!heif_image_handle_has_depth_image(primary) || heif_image_handle_get_list_of_depth_image_IDs(primary, &id, 1) != 1)
        return std::nullopt;
    heif_image_handle* depth = nullptr;
    check(heif_image_handle_get_depth_image_handle(primary, id, &depth));
    found.depth.reset(depth);
    found.header.width = heif_image_handle_get_width(depth);
    found.header.height = heif_image_handle_get_height(depth);
    // The cheap test on the declared size comes first; check_decoded_sizes below then needs the
    // file's item structure, which is read from the same bytes in a separate pass.
    check_size(found.header.width, found.header.height, DEPTH_BYTES_PER_PIXEL, max_bytes);
    const heif_structure file = read_heif_structure(data, size);
    check_decoded_sizes(file, id, DEPTH_BYTES_PER_PIXEL, max_bytes);
    found.header.representation = representation_of(primary, id);
    heif_item_id primary_id = 0;
    // The orientation is looked up under the primary's ID, not the depth image's, because the map
    // has to be turned the way the photo is.
    check(heif_context_get_primary_image_ID(found.context.get(), &primary_id));
    found.header.orientation = item_orientation(file, primary_id);
    return found;
}

struct encoder_releaser {
    void operator()(heif_encoder* encoder) const noexcept { heif_encoder_release(encoder); }
};

// The write callback that heif_encode hands to libheif; `bytes` is the vector given as user data.
// It appends, so output arriving in several pieces joins up in order.
heif_error append_bytes(heif_context*, const void* data, std::size_t size, void* bytes)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(bytes);
    // No exception may pass through libheif.
    try {
        out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

} // namespace

photo heif_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    const auto context = read_context(data, size, max_bytes);
    heif_image_handle* primary = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &primary));
    const std::unique_ptr<heif_image_handle, handle_releaser> handle(primary);

    const bool alpha = heif_image_handle_has_alpha_channel(primary);
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(primary) > 8;
    // The size of a pixel in the finished buffer: 3 bytes for 8-bit RGB, up to 4 * 2 = 8 for deep
    // samples with alpha. The size checks before and after decoding both use it.
    const std::uint64_t bytes_per_pixel = (alpha ? 4 : 3) * (deep ? 2 : 1);
    check_size(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary), bytes_per_pixel, max_bytes);
    heif_item_id primary_id = 0;
    check(heif_context_get_primary_image_ID(context.get(), &primary_id));
    check_decoded_sizes(read_heif_structure(data, size), primary_id, bytes_per_pixel, max_bytes);
    // The deep layouts asked for are the little-endian ones, which is the byte order copy_samples
    // reads.
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

    const auto options = strict_options();
    heif_image* decoded = nullptr;
    check(heif_decode_image(primary, &decoded, heif_colorspace_RGB, chroma, options.get()));
    const std::unique_ptr<heif_image, image_releaser> image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int depth = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
    // The pixel size, layout and buffer type were all chosen from the header's depth, so a decoded
    // depth on the other side of 8 bits is refused: copying it would misread the plane.
    if (!plane || depth < 1 || depth > 16 || (depth > 8) != deep) refuse("the decoded picture has no usable samples");
    // The coded picture, not the header, decides what was decoded.
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    // Checked again before the buffer is allocated, since the earlier check saw only the declared
    // size.
    check_size(width, height, bytes_per_pixel, max_bytes);

    photo opened;
    opened.pixels = new_pixel_buffer(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                     alpha ? 4 : 3, deep ? 16 : 8);
    copy_samples(plane, stride, depth, &opened.pixels);
    // Runs on the copied samples, once they are at their final depth, and changes them in place.
    if (alpha && heif_image_handle_is_premultiplied_alpha(primary)) unpremultiply(&opened.pixels);
    const heif_color_profile_type profile_type = heif_image_handle_get_color_profile_type(primary);
    // These two are the ICC kinds. Any other kind, or no profile at all, leaves the photo without
    // one.
    if (profile_type == heif_color_profile_type_prof || profile_type == heif_color_profile_type_rICC) {
        // libheif fills a buffer that the caller supplies, so it must already have the full
        // profile size when its pointer is passed.
        std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(primary));
        check(heif_image_handle_get_raw_color_profile(primary, profile.data()));
        keep_rgb_profile(&opened, profile.data(), profile.size());
    }
    return opened;
}

// The header holds plain values, so it outlives the context and handle that are released on
// return.
std::optional<heif_depth_header> heif_find_depth(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    const std::optional<found_depth> found = find_depth(data, size, max_bytes);
    if (!found) return std::nullopt;
    return found->header;
}

// Repeats the whole search instead of taking an earlier header, so it can be called on its own and
// its checks apply to the very bytes it decodes.
std::optional<heif_depth_image> heif_decode_depth(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    const std::optional<found_depth> found = find_depth(data, size, max_bytes);
    if (!found) return std::nullopt;
    // The primary's transformations are applied instead of the depth item's own, which writers
    // give it, if at all, only to match them.
    const auto options = strict_options();
    // Leaves the samples lying as stored. The caller turns them by the header's orientation, and a
    // rotation applied here as well would turn them twice.
    options->ignore_transformations = 1;
    heif_image* decoded = nullptr;
    // Grey as coded, without a colour conversion that would bend the values.
    check(heif_decode_image(found->depth.get(), &decoded, heif_colorspace_undefined, heif_chroma_undefined, options.get()));
    const std::unique_ptr<heif_image, image_releaser> image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_Y, &stride);
    // A missing plane counts as 0 bits, so the single test below refuses both that and an unusable
    // depth.
    const int bits = plane ? heif_image_get_bits_per_pixel_range(decoded, heif_channel_Y) : 0;
    if (bits < 1 || bits > 16) refuse("the depth image has no usable grey samples");
    const int width = heif_image_get_width(decoded, heif_channel_Y);
    const int height = heif_image_get_height(decoded, heif_channel_Y);
    check_size(width, height, DEPTH_BYTES_PER_PIXEL, max_bytes);

    heif_depth_image made;
    made.header = found->header;
    // The decoded size replaces the declared one, because the sample count and row length below
    // follow from it.
    made.header.width = width;
    made.header.height = height;
    made.bits = bits;
    try {
        made.samples.resize(std::size_t(width) * std::size_t(height));
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error("a depth map of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    }
    // Samples of 9 to 16 bits take two bytes in the plane, shallower ones a single byte. The
    // values are widened but not scaled, so `bits` is needed to interpret them.
    const std::size_t bytes = bits > 8 ? 2 : 1;
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const std::uint8_t* in = plane + y * static_cast<std::size_t>(stride);
        std::uint16_t* out = made.samples.data() + y * std::size_t(width);
        // Deeper samples lie in the host's 16-bit integers.
        for (std::size_t x = 0; x < std::size_t(width); ++x, in += bytes) {
            std::uint16_t v = *in;
            // Copied with memcpy because `in` is a byte pointer, and reading through it as a
            // 16-bit integer would break the aliasing and alignment rules.
            if (bytes == 2) std::memcpy(&v, in, 2);
            out[x] = v;
        }
    }
    return made;
}

std::vector<std::uint8_t> heif_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                      int quality, bool chroma_444, const std::vector<std::uint8_t>& exif,
                                      const std::string& xmp, bool av1)
{
    const heif_compression_format coding = av1 ? heif_compression_AV1 : heif_compression_HEVC;
    // Asked beforehand for AV1 so that the message can name other formats to save in; a missing
    // HEVC encoder is reported with libheif's own text by the check on getting the encoder.
    if (av1 && !heif_have_encoder_for_format(coding))
        throw picture_format_error("This system's libheif has no AV1 encoder, so AVIF cannot be saved: save as HEIC, JPEG, PNG or TIFF");
    std::unique_ptr<heif_context, context_freer> context(heif_context_alloc());
    if (!context) throw out_of_memory_error("libheif's working memory");
    heif_encoder* made = nullptr;
    check(heif_context_get_encoder_for_format(context.get(), coding, &made));
    const std::unique_ptr<heif_encoder, encoder_releaser> encoder(made);
    check(heif_encoder_set_lossy_quality(made, quality));
    // Without this the encoder keeps its own default chroma setting.
    if (chroma_444) check(heif_encoder_set_parameter_string(made, "chroma", "444"));

    const bool alpha = pixels.channels == 4;
    heif_image* picture = nullptr;
    check(heif_image_create(pixels.width, pixels.height, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &picture));
    const std::unique_ptr<heif_image, image_releaser> image(picture);
    // The 8 is bits per channel, not per pixel; the interleaved layout given to heif_image_create
    // already says how many channels there are.
    check(heif_image_add_plane(picture, heif_channel_interleaved, pixels.width, pixels.height, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Yields each row as 8-bit samples with the picture's own channel count, so 16-bit input needs
    // no second full-size buffer here.
    converted_rows<std::uint8_t> rows(pixels, pixels.channels);
    const std::size_t row_bytes = std::size_t(pixels.width) * static_cast<std::size_t>(pixels.channels);
    for (std::size_t y = 0; y < std::size_t(pixels.height); ++y)
        std::memcpy(plane + y * static_cast<std::size_t>(stride), rows.row(y), row_bytes);
    // Has to be set on the picture before it is encoded, since encoding is what carries the
    // profile into the file.
    if (!icc_profile.empty())
        check(heif_image_set_raw_color_profile(picture, "prof", icc_profile.data(), icc_profile.size()));

    // The handle names the coded image inside the context; the EXIF and XMP items below are
    // attached to it, so they can only follow the encoding and must come before the write.
    heif_image_handle* encoded = nullptr;
    check(heif_context_encode_image(context.get(), picture, made, nullptr, &encoded));
    const std::unique_ptr<heif_image_handle, handle_releaser> handle(encoded);
    if (!exif.empty()) check(heif_context_add_exif_metadata(context.get(), encoded, exif.data(), static_cast<int>(exif.size())));
    if (!xmp.empty()) check(heif_context_add_XMP_metadata(context.get(), encoded, xmp.data(), static_cast<int>(xmp.size())));

    std::vector<std::uint8_t> bytes;
    heif_writer writer{};
    // Tells libheif which layout of the writer structure is in use; version 1 has the single
    // `write` callback.
    writer.writer_api_version = 1;
    writer.write = append_bytes;
    check(heif_context_write(context.get(), &writer, &bytes));
    return bytes;
}
