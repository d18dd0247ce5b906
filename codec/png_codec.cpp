#include "png_codec.h"

#include "contract.h"
#include "errors.h"
#include "exif.h"
#include "icc_profile.h"
#include "picture_limit.h"
#include "pixel_rows.h"
#include "png_image_data.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <png.h>

#define IMG_MODULE "png_codec"

// Every call into libpng sits in a function that holds a setjmp and owns nothing with a
// destructor: libpng's errors longjmp back there, the function returns false, and its caller,
// which owns the libpng objects and the buffers, turns that into an exception.

namespace {

// libpng's error text, kept in place since libpng longjmps out of the handler, and where its
// warnings go (nowhere when null).
struct png_trap {
    char message[256];
    std::vector<std::string>* warnings;
};

[[noreturn]] void keep_error(png_structp png, png_const_charp message)
{
    auto* trap = static_cast<png_trap*>(png_get_error_ptr(png));
    std::snprintf(trap->message, sizeof trap->message, "%s", message);
    png_longjmp(png, 1);
}

void keep_warning(png_structp png, png_const_charp message)
{
    auto* trap = static_cast<png_trap*>(png_get_error_ptr(png));
    if (!trap->warnings) return;
    // A warning that finds no memory is lost rather than thrown through libpng.
    try {
        trap->warnings->push_back(std::string("PNG: ") + message);
    } catch (const std::bad_alloc&) {
    }
}

picture_format_error libpng_failure(const png_trap& trap)
{
    return picture_format_error(std::string("PNG error: ") + trap.message);
}

// What runs short when libpng cannot create its objects: nothing but memory can fail then.
constexpr const char* NO_LIBPNG_MEMORY = "libpng's working memory";

// The libpng objects of one decoding, the bytes it reads and where they are read from.
struct png_reader {
    png_trap trap{};
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;

    png_reader(const std::uint8_t* bytes, std::size_t count, std::vector<std::string>* warnings)
        : data(bytes), size(count)
    {
        trap.warnings = warnings;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &trap, keep_error, keep_warning);
        if (png) info = png_create_info_struct(png);
        if (!info) {
            png_destroy_read_struct(&png, nullptr, nullptr);
            throw out_of_memory_error(NO_LIBPNG_MEMORY);
        }
    }
    png_reader(const png_reader&) = delete;
    png_reader& operator=(const png_reader&) = delete;
    ~png_reader() { png_destroy_read_struct(&png, &info, nullptr); }
};

void read_bytes(png_structp png, png_bytep out, std::size_t count)
{
    auto* reader = static_cast<png_reader*>(png_get_io_ptr(png));
    if (reader->size - reader->position < count) png_error(png, "the file is truncated");
    std::memcpy(out, reader->data + reader->position, count);
    reader->position += count;
}

// Reads up to the picture data and asks libpng for RGB or RGBA rows of 8 or 16 bits.
bool read_header(png_reader* r)
{
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_structp png = r->png;
    png_infop info = r->info;
    png_set_read_fn(png, r, read_bytes);
    // The pixel limit is checked on the header, not libpng's default of a million per side.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    const int colour_type = png_get_color_type(png, info);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // PNG stores 16-bit samples most significant byte first.
    if (std::endian::native == std::endian::little) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Decodes all passes into `rows`, then reads on to the end, so that a cut file is refused and
// an eXIf chunk after the picture data is seen.
bool read_rows(png_reader* r, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_read_image(r->png, rows);
    png_read_end(r->png, r->info);
    return true;
}

// The libpng objects of one encoding and the bytes written so far.
struct png_writer {
    png_trap trap{};
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> bytes;

    png_writer()
    {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &trap, keep_error, keep_warning);
        if (png) info = png_create_info_struct(png);
        if (!info) {
            png_destroy_write_struct(&png, nullptr);
            throw out_of_memory_error(NO_LIBPNG_MEMORY);
        }
    }
    png_writer(const png_writer&) = delete;
    png_writer& operator=(const png_writer&) = delete;
    ~png_writer() { png_destroy_write_struct(&png, &info); }
};

void write_bytes(png_structp png, png_bytep data, std::size_t count)
{
    auto* writer = static_cast<png_writer*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        writer->bytes.insert(writer->bytes.end(), data, data + count);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored) png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

// zlib's default level, which libpng takes when it is not told otherwise.
constexpr int DEFLATE_LEVEL = 6;

// Writes the signature and the chunks before the image data.
template <class Sample>
bool write_png_header(png_writer* w, const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile)
{
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_structp png = w->png;
    png_infop info = w->info;
    png_set_write_fn(png, w, write_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
                 static_cast<int>(8 * sizeof(Sample)), pixels.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc_profile.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc_profile.data(),
                     static_cast<png_uint_32>(icc_profile.size()));
    png_write_info(png, info);
    return true;
}

template <class Sample>
std::vector<std::uint8_t> encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile)
{
    png_writer w;
    if (!write_png_header<Sample>(&w, pixels, icc_profile)) throw libpng_failure(w.trap);
    append_png_image_data<Sample>(w.bytes, pixels, DEFLATE_LEVEL);
    return std::move(w.bytes);
}

} // namespace

photo png_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_pixels)
{
    photo opened;
    png_reader r(data, size, &opened.warnings);
    if (!read_header(&r)) throw libpng_failure(r.trap);
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    if (!picture_size_allowed(width, height, max_pixels))
        throw picture_format_error(picture_too_large_message(width, height, max_pixels));
    const int channels = png_get_channels(r.png, r.info);
    const int bits = png_get_bit_depth(r.png, r.info);
    IMG_REQUIRE((channels == 3 || channels == 4) && (bits == 8 || bits == 16));

    opened.pixels = new_pixel_buffer(width, height, channels, bits);
    auto* samples = bits == 8 ? opened.pixels.samples8.data()
                              : reinterpret_cast<std::uint8_t*>(opened.pixels.samples16.data());
    const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels * bits / 8);
    IMG_REQUIRE(png_get_rowbytes(r.png, r.info) == stride);
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = samples + y * stride;
    if (!read_rows(&r, rows.data())) throw libpng_failure(r.trap);

    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    if (png_get_eXIf_1(r.png, r.info, &exif_size, &exif))
        turn_upright(&opened.pixels, exif_tiff_orientation(exif, exif_size));
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profile_size))
        keep_rgb_profile(&opened, profile, profile_size);
    return opened;
}

std::vector<std::uint8_t> png_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                     int bits)
{
    IMG_REQUIRE(bits == 8 || bits == 16);
    return bits == 8 ? encode<std::uint8_t>(pixels, icc_profile) : encode<std::uint16_t>(pixels, icc_profile);
}
