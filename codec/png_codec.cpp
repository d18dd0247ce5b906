#include "png_codec.h"

#include "colour.h"
#include "contract.h"
#include "errors.h"
#include "exif.h"
#include "icc_profile.h"
#include "picture_limit.h"
#include "pixel_rows.h"
#include "png_image_data.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

// The most memory one chunk outside the picture data may take, decompressed: many times the
// largest profile, EXIF or XMP a photo carries. libpng refuses a larger one before taking it.
constexpr png_alloc_size_t MAX_CHUNK_BYTES = png_alloc_size_t{32} << 20;
// The most ancillary chunks kept, text chunks among them.
constexpr png_uint_32 MAX_KEPT_CHUNKS = 1000;

// Profiles that libpng knows as sRGB's with faults (HP's of 3144 bytes among them) are kept as
// they are: they serve, and every viewer reads them.
void keep_every_srgb_profile(png_structp png) { png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON); }

// Reads up to the picture data.
bool read_header(png_reader* r)
{
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_structp png = r->png;
    png_infop info = r->info;
    png_set_read_fn(png, r, read_bytes);
    // The budget is checked on the header, not libpng's default of a million per side.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(png, MAX_CHUNK_BYTES);
    png_set_chunk_cache_max(png, MAX_KEPT_CHUNKS);
    keep_every_srgb_profile(png);
    png_read_info(png, info);
    return true;
}

// The bytes per pixel of the rows start_rows asks for.
int output_bytes_per_pixel(png_structp png, png_infop info)
{
    const int colour_type = png_get_color_type(png, info);
    const bool alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);
    return (alpha ? 4 : 3) * (png_get_bit_depth(png, info) == 16 ? 2 : 1);
}

// Asks libpng for RGB or RGBA rows of 8 or 16 bits, which takes the memory of a row.
bool start_rows(png_reader* r)
{
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_structp png = r->png;
    png_infop info = r->info;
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

// Pixels per metre, as pHYs holds them, of `pixels_per_unit` in the resolution's unit.
png_uint_32 per_metre(double pixels_per_unit, int unit)
{
    const double factor = unit == 2 ? 1 / 0.0254 : unit == 3 ? 100 : 1;
    return static_cast<png_uint_32>(std::clamp(std::lround(pixels_per_unit * factor), 1L, long{PNG_UINT_31_MAX}));
}

// Writes the signature and the chunks before the image data.
template <class Sample>
bool write_png_header(png_writer* w, const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                      const std::optional<print_resolution>& resolution, bool* profile_left_out)
{
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_structp png = w->png;
    png_infop info = w->info;
    png_set_write_fn(png, w, write_bytes, flush_nothing);
    keep_every_srgb_profile(png);
    // A profile libpng will not store (its header disagrees with its size, say) is then left
    // out with a warning instead of failing the save.
    png_set_benign_errors(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
                 static_cast<int>(8 * sizeof(Sample)), pixels.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc_profile.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc_profile.data(),
                     static_cast<png_uint_32>(icc_profile.size()));
    *profile_left_out = !icc_profile.empty() && !png_get_valid(png, info, PNG_INFO_iCCP);
    if (resolution)
        png_set_pHYs(png, info, per_metre(resolution->x, resolution->unit), per_metre(resolution->y, resolution->unit),
                     resolution->unit == 1 ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
    png_write_info(png, info);
    return true;
}

template <class Sample>
std::vector<std::uint8_t> encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                 const std::optional<print_resolution>& resolution, std::vector<std::string>* warnings)
{
    png_writer w;
    bool profile_left_out = false;
    if (!write_png_header<Sample>(&w, pixels, icc_profile, resolution, &profile_left_out)) throw libpng_failure(w.trap);
    append_png_image_data<Sample>(w.bytes, pixels, DEFLATE_LEVEL);
    if (profile_left_out && warnings)
        warnings->emplace_back("The colour profile cannot be stored in a PNG file and was left out of it.");
    return std::move(w.bytes);
}

// The profile a file's gAMA and cHRM chunks stand for, so that a linear or Mac-gamma picture
// keeps its tones when saved; empty without gAMA, or for sRGB's own gamma and primaries.
std::vector<std::uint8_t> profile_of_colour_chunks(png_structp png, png_infop info)
{
    double file_gamma = 0;
    if (!png_get_gAMA(png, info, &file_gamma) || !(file_gamma > 0)) return {};
    chromaticities colours;
    const bool given = png_get_cHRM(png, info, &colours.white_x, &colours.white_y, &colours.red_x, &colours.red_y,
                                    &colours.green_x, &colours.green_y, &colours.blue_x, &colours.blue_y) != 0;
    // gAMA 0.45455 without other primaries is what sRGB files write of themselves.
    if (std::abs(file_gamma - 0.45455) < 0.0001 && !given) return {};
    return gamma_profile(1 / file_gamma, colours);
}

} // namespace

photo png_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    photo opened;
    png_reader r(data, size, &opened.warnings);
    if (!read_header(&r)) throw libpng_failure(r.trap);
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    const auto bytes_per_pixel = static_cast<std::uint64_t>(output_bytes_per_pixel(r.png, r.info));
    if (!picture_size_allowed(width, height, bytes_per_pixel, max_bytes))
        throw picture_format_error(picture_too_large_message(width, height, bytes_per_pixel, max_bytes));
    if (!start_rows(&r)) throw libpng_failure(r.trap);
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
    if (png_get_eXIf_1(r.png, r.info, &exif_size, &exif)) {
        turn_upright(&opened.pixels, exif_tiff_orientation(exif, exif_size));
        opened.metadata.exif.assign(exif, exif + exif_size);
    }
    png_uint_32 x_density = 0, y_density = 0;
    int density_unit = 0;
    if (png_get_pHYs(r.png, r.info, &x_density, &y_density, &density_unit) && x_density > 0 && y_density > 0) {
        const bool metres = density_unit == PNG_RESOLUTION_METER;
        opened.metadata.resolution =
            print_resolution{metres ? x_density * 0.0254 : x_density, metres ? y_density * 0.0254 : y_density, metres ? 2 : 1};
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profile_size))
        keep_rgb_profile(&opened, profile, profile_size);
    else if (!png_get_valid(r.png, r.info, PNG_INFO_sRGB))
        opened.icc_profile = profile_of_colour_chunks(r.png, r.info);
    return opened;
}

std::vector<std::uint8_t> png_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                     int bits, std::vector<std::string>* warnings,
                                     const std::optional<print_resolution>& resolution)
{
    IMG_REQUIRE(bits == 8 || bits == 16);
    return bits == 8 ? encode<std::uint8_t>(pixels, icc_profile, resolution, warnings)
                     : encode<std::uint16_t>(pixels, icc_profile, resolution, warnings);
}
