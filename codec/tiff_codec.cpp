#include "tiff_codec.h"

#include "buffer.h"
#include "contract.h"
#include "errors.h"
#include "exif.h"
#include "icc_profile.h"
#include "picture_limit.h"
#include "pixel_rows.h"
#include "tiff_strips.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <tiffio.h>

#define IMG_MODULE "tiff_codec"

namespace {

// libtiff's first error about a file: later ones follow from it.
struct tiff_report {
    char error[256];
};

int keep_first_error(TIFF*, void* user_data, const char*, const char* format, va_list arguments)
{
    auto* report = static_cast<tiff_report*>(user_data);
    if (report->error[0] == '\0') std::vsnprintf(report->error, sizeof report->error, format, arguments);
    return 1;
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void print_nothing(const char*, const char*, va_list) {}

picture_format_error libtiff_failure(const tiff_report& report)
{
    return picture_format_error(std::string("TIFF error: ") +
                                (report.error[0] ? report.error : "the file is damaged"));
}

[[noreturn]] void refuse_kind(const std::string& what)
{
    throw picture_format_error("TIFF pictures " + what + " are not supported");
}

// A TIFF file in memory: read in place from `data`, or written into `written`, which then
// also serves the reads libtiff makes while writing.
struct tiff_stream {
    const std::uint8_t* data;
    std::uint64_t size;
    std::vector<std::uint8_t>* written;
    std::uint64_t position;
};

tiff_stream* stream_of(thandle_t handle) { return static_cast<tiff_stream*>(handle); }

tmsize_t read_stream(thandle_t handle, void* out, tmsize_t count)
{
    tiff_stream* s = stream_of(handle);
    const std::uint8_t* data = s->written ? s->written->data() : s->data;
    const std::uint64_t size = s->written ? s->written->size() : s->size;
    if (count <= 0 || s->position >= size) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - s->position);
    std::memcpy(out, data + s->position, n);
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t write_stream(thandle_t handle, void* in, tmsize_t count)
{
    tiff_stream* s = stream_of(handle);
    if (!s->written || count < 0) return -1;
    const std::uint64_t end = s->position + static_cast<std::uint64_t>(count);
    // No exception may pass through libtiff: a write without memory fails as a full disk would.
    try {
        if (end > s->written->size()) s->written->resize(end);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(s->written->data() + s->position, in, static_cast<std::size_t>(count));
    s->position = end;
    return count;
}

toff_t size_of_stream(thandle_t handle)
{
    const tiff_stream* s = stream_of(handle);
    return s->written ? s->written->size() : s->size;
}

// Offsets are unsigned: one back from the current position arrives wrapped around, and
// adding it wraps back.
toff_t seek_stream(thandle_t handle, toff_t offset, int whence)
{
    tiff_stream* s = stream_of(handle);
    const std::uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? size_of_stream(handle) : 0;
    s->position = base + offset;
    return s->position;
}

int close_stream(thandle_t) { return 0; }

// A file read from memory is "mapped" as it stands, so libtiff reads strips in place.
int map_stream(thandle_t handle, void** base, toff_t* size)
{
    const tiff_stream* s = stream_of(handle);
    if (s->written) return 0;
    *base = const_cast<std::uint8_t*>(s->data);
    *size = s->size;
    return 1;
}

void unmap_stream(thandle_t, void*, toff_t) {}

struct tiff_closer {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
using tiff_handle = std::unique_ptr<TIFF, tiff_closer>;

struct options_freer {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

// Opens the stream with `mode` ("r" or "w"), errors going to `report`; null on failure.
tiff_handle open_stream(tiff_stream* stream, const char* mode, tiff_report* report)
{
    // A few failures are told only to the process-wide handlers, which print by default.
    static const bool silenced = [] {
        TIFFSetErrorHandler(print_nothing);
        TIFFSetWarningHandler(print_nothing);
        return true;
    }();
    static_cast<void>(silenced);
    const std::unique_ptr<TIFFOpenOptions, options_freer> options(TIFFOpenOptionsAlloc());
    if (!options) throw out_of_memory_error("libtiff's working memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_first_error, report);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);
    return tiff_handle(TIFFClientOpenExt("picture", mode, stream, read_stream, write_stream, seek_stream, close_stream,
                                         size_of_stream, map_stream, unmap_stream, options.get()));
}

// Bytes per value of a directory entry's type; 0 for types libtiff skips as unknown.
std::uint64_t type_size(std::uint64_t type)
{
    switch (type) {
    case TIFF_BYTE: case TIFF_ASCII: case TIFF_SBYTE: case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT: case TIFF_SSHORT: return 2;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: case TIFF_IFD: return 4;
    case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_DOUBLE: case TIFF_LONG8: case TIFF_SLONG8: case TIFF_IFD8: return 8;
    default: return 0;
    }
}

// True when the current directory, the values its entries hold elsewhere and the offset of
// the next directory all lie within the `size` bytes at `data`. libtiff skips an entry whose
// values it cannot read, and a next offset it cannot read, so a file cut there would open.
bool directory_within(TIFF* tiff, const std::uint8_t* data, std::uint64_t size)
{
    const bool big_endian = TIFFIsBigEndian(tiff);
    const std::uint64_t word = TIFFIsBigTIFF(tiff) ? 8 : 4;
    const auto number = [&](std::uint64_t at, std::uint64_t length, std::uint64_t* value) {
        if (at > size || size - at < length) return false;
        *value = 0;
        for (std::uint64_t i = 0; i < length; ++i) *value = *value << 8 | data[at + (big_endian ? i : length - 1 - i)];
        return true;
    };
    // Classic TIFF counts entries in 2 bytes and gives each 12; BigTIFF in 8 and 20.
    const std::uint64_t count_size = word == 8 ? 8 : 2, entry_size = word == 8 ? 20 : 12;
    const std::uint64_t at = TIFFCurrentDirOffset(tiff);
    std::uint64_t entries = 0;
    if (!number(at, count_size, &entries)) return false;
    const std::uint64_t first = at + count_size;
    if (entries > (size - first) / entry_size || size - first - entries * entry_size < word) return false;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = first + i * entry_size;
        std::uint64_t type = 0, count = 0, offset = 0;
        number(entry + 2, 2, &type);
        number(entry + 4, word, &count);
        const std::uint64_t bytes = type_size(type);
        if (bytes == 0 || count <= word / bytes) continue;
        number(entry + 4 + word, word, &offset);
        if (count > size / bytes || offset > size || size - offset < count * bytes) return false;
    }
    return true;
}

// How the first picture of a file lies in its samples.
struct tiff_layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 8;
    int samples = 1;              // per pixel as stored
    bool grey = false;            // one colour sample, else three
    bool min_is_white = false;    // grey with 0 for white
    bool alpha = false;           // the sample after the colours
    bool associated = false;      // alpha premultiplied into the colours
    bool separate_planes = false;
    int orientation = 1;
    bool through_rgba = false;    // read by libtiff's RGBA reader into 8-bit RGBA
};

// Where the samples of every output channel are: the grey sample serves all three colours.
int source_sample(const tiff_layout& layout, int channel)
{
    if (channel == 3) return layout.grey ? 1 : 3;
    return layout.grey ? 0 : channel;
}

std::string photometric_kind(std::uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_SEPARATED: return "in CMYK";
    case PHOTOMETRIC_PALETTE: return "with a colour palette";
    case PHOTOMETRIC_YCBCR: return "in YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "in L*a*b*";
    case PHOTOMETRIC_MASK: return "holding a transparency mask";
    default: return "with photometric interpretation " + std::to_string(photometric);
    }
}

// The kinds the rows are read for directly: grey or RGB of 8 or 16 bits, in strips.
bool fast_path_serves(TIFF* tiff, std::uint16_t bits, std::uint16_t photometric)
{
    return !TIFFIsTiled(tiff) && (bits == 8 || bits == 16) &&
           (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_RGB);
}

// Reads the fields of the current picture and refuses what cannot be read, or is too large.
tiff_layout layout_of(TIFF* tiff, std::uint64_t max_bytes, const tiff_report& report)
{
    tiff_layout layout;
    std::uint16_t format = SAMPLEFORMAT_UINT, bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT, extra_count = 0;
    std::uint16_t* extra_kinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_kinds);
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        throw libtiff_failure(report);

    if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP) refuse_kind("with floating-point samples");
    if (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_COMPLEXINT) refuse_kind("with signed samples");
    // Each sample of a pixel takes room in the row read before it is placed.
    if (samples > 64) refuse_kind("with " + std::to_string(samples) + " samples per pixel");
    // libtiff would take CMYK as plain inks, without the profile that says what they are.
    if (photometric == PHOTOMETRIC_SEPARATED) refuse_kind(photometric_kind(photometric));
    layout.through_rgba = !fast_path_serves(tiff, bits, photometric);
    if (layout.through_rgba) {
        char why[1024] = "";
        if (TIFFRGBAImageOK(tiff, why) != 1) {
            if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
                refuse_kind("with " + std::to_string(bits) + " bits per sample");
            refuse_kind(photometric_kind(photometric));
        }
    }
    layout.grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int colours = layout.grey || layout.through_rgba ? 1 : 3;
    if (samples < colours)
        throw picture_format_error("TIFF error: " + std::to_string(samples) + " sample per pixel cannot hold RGB");
    if (layout.width == 0 || layout.height == 0) throw picture_format_error("TIFF error: the picture has no pixels");
    // The RGBA reader fills a raster of its own before the pixels are placed.
    const int bytes_per_pixel = layout.through_rgba ? 8 : (samples > colours ? 4 : 3) * bits / 8;
    if (!picture_size_allowed(layout.width, layout.height, static_cast<std::uint64_t>(bytes_per_pixel), max_bytes))
        throw picture_format_error(
            picture_too_large_message(layout.width, layout.height, static_cast<std::uint64_t>(bytes_per_pixel), max_bytes));

    layout.bits = layout.through_rgba ? 8 : bits;
    layout.samples = samples;
    layout.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
    layout.alpha = samples > colours && extra_count > 0 &&
                   (extra_kinds[0] == EXTRASAMPLE_ASSOCALPHA || extra_kinds[0] == EXTRASAMPLE_UNASSALPHA);
    layout.associated = layout.alpha && extra_kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    layout.separate_planes = planar == PLANARCONFIG_SEPARATE && samples > 1;
    layout.orientation = orientation;
    return layout;
}

// Reads every row, plane by plane when the planes are separate, into the samples of `pixels`.
// False when libtiff fails.
template <class Sample>
bool read_samples(TIFF* tiff, const tiff_layout& layout, std::vector<Sample>* pixels)
{
    const std::size_t width = layout.width;
    const int channels = layout.alpha ? 4 : 3;
    const std::size_t per_row = layout.separate_planes ? 1 : static_cast<std::size_t>(layout.samples);
    if (TIFFScanlineSize64(tiff) != width * per_row * sizeof(Sample)) return false;
    std::vector<Sample> row(width * per_row);
    const int planes = layout.separate_planes ? source_sample(layout, channels - 1) + 1 : 1;
    constexpr Sample max = static_cast<Sample>(~Sample{0});
    for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < layout.height; ++y) {
            if (TIFFReadScanline(tiff, row.data(), y, static_cast<std::uint16_t>(plane)) < 0) return false;
            Sample* out = pixels->data() + std::size_t{y} * width * static_cast<std::size_t>(channels);
            for (int c = 0; c < channels; ++c) {
                const int source = source_sample(layout, c);
                if (layout.separate_planes && source != plane) continue;
                const Sample* in = row.data() + (layout.separate_planes ? 0 : source);
                const bool invert = layout.min_is_white && c < 3;
                for (std::size_t x = 0; x < width; ++x, in += per_row)
                    out[x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                        invert ? static_cast<Sample>(max - *in) : *in;
            }
        }
    return true;
}

// The picture through libtiff's RGBA reader, rows in the file's own order so that the
// Orientation tag turns it as it turns the fast path's; its alpha arrives associated.
bool read_rgba(TIFF* tiff, const tiff_layout& layout, std::vector<std::uint8_t>* pixels)
{
    std::vector<std::uint32_t> raster(std::size_t{layout.width} * layout.height);
    if (!TIFFReadRGBAImageOriented(tiff, layout.width, layout.height, raster.data(), layout.orientation, 1)) return false;
    const auto channels = static_cast<std::size_t>(layout.alpha ? 4 : 3);
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const std::uint32_t abgr = raster[i];
        std::uint8_t* out = pixels->data() + i * channels;
        out[0] = static_cast<std::uint8_t>(TIFFGetR(abgr));
        out[1] = static_cast<std::uint8_t>(TIFFGetG(abgr));
        out[2] = static_cast<std::uint8_t>(TIFFGetB(abgr));
        if (channels == 4) out[3] = static_cast<std::uint8_t>(TIFFGetA(abgr));
    }
    return true;
}

// Deflate's fastest level: after the horizontal predictor, photographs' rows leave little that
// the slower levels find, and at the default level the compression took most of a save.
constexpr int DEFLATE_LEVEL = 1;

template <class Sample>
bool write_tiff(TIFF* tiff, const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                const print_resolution& resolution)
{
    const std::uint32_t rows_per_strip = tiff_rows_per_strip(pixels, sizeof(Sample));
    const auto height = static_cast<std::uint32_t>(pixels.height);
    const std::uint16_t unassociated_alpha = EXTRASAMPLE_UNASSALPHA;
    const bool fields =
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.width)) &&
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<int>(8 * sizeof(Sample))) &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, pixels.channels) &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
        TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, DEFLATE_LEVEL) &&
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, resolution.x) && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, resolution.y) &&
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, resolution.unit) &&
        (pixels.channels == 3 || TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &unassociated_alpha)) &&
        (icc_profile.empty() || TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc_profile.size()),
                                             icc_profile.data()));
    if (!fields || !tiff_write_strips<Sample>(tiff, pixels, rows_per_strip, DEFLATE_LEVEL)) return false;
    return TIFFWriteDirectory(tiff) != 0;
}

template <class Sample>
std::vector<std::uint8_t> encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                 const print_resolution& resolution)
{
    // Room for the samples as they stand and the directory: compressed, they take less, so
    // the file is written in place, without copies as it grows.
    std::vector<std::uint8_t> bytes;
    reserve_on_huge_pages(bytes, std::size_t(pixels.width) * std::size_t(pixels.height) *
                                         static_cast<std::size_t>(pixels.channels) * sizeof(Sample) +
                                     icc_profile.size() + (std::size_t{1} << 20));
    tiff_stream stream{nullptr, 0, &bytes, 0};
    tiff_report report{};
    tiff_handle tiff = open_stream(&stream, "w", &report);
    if (!tiff || !write_tiff<Sample>(tiff.get(), pixels, icc_profile, resolution)) throw libtiff_failure(report);
    tiff.reset();
    return bytes;
}

} // namespace

photo tiff_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    tiff_stream stream{data, size, nullptr, 0};
    tiff_report report{};
    const tiff_handle tiff = open_stream(&stream, "r", &report);
    if (!tiff) throw libtiff_failure(report);
    if (!directory_within(tiff.get(), data, size))
        throw picture_format_error("TIFF error: the file ends before the data its directory refers to");
    const tiff_layout layout = layout_of(tiff.get(), max_bytes, report);

    photo opened;
    opened.pixels = new_pixel_buffer(layout.width, layout.height, layout.alpha ? 4 : 3, layout.bits);
    const bool read = layout.through_rgba ? read_rgba(tiff.get(), layout, &opened.pixels.samples8)
                      : layout.bits == 8  ? read_samples(tiff.get(), layout, &opened.pixels.samples8)
                                          : read_samples(tiff.get(), layout, &opened.pixels.samples16);
    if (!read) throw libtiff_failure(report);
    if (layout.associated || (layout.through_rgba && layout.alpha)) unpremultiply(&opened.pixels);
    turn_upright(&opened.pixels, layout.orientation);
    float x_resolution = 0, y_resolution = 0;
    std::uint16_t resolution_unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &resolution_unit);
    if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x_resolution) && TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y_resolution) &&
        x_resolution > 0 && y_resolution > 0 && resolution_unit >= RESUNIT_NONE && resolution_unit <= RESUNIT_CENTIMETER)
        opened.metadata.resolution = print_resolution{x_resolution, y_resolution, resolution_unit};
    std::uint32_t profile_size = 0;
    const void* profile = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profile_size, &profile))
        keep_rgb_profile(&opened, static_cast<const std::uint8_t*>(profile), profile_size);
    return opened;
}

std::vector<std::uint8_t> tiff_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                      int bits, const std::optional<print_resolution>& resolution)
{
    IMG_REQUIRE(bits == 8 || bits == 16);
    // The tags are required: 72 pixels per inch where the photo says nothing.
    const print_resolution written = resolution.value_or(print_resolution{});
    return bits == 8 ? encode<std::uint8_t>(pixels, icc_profile, written) : encode<std::uint16_t>(pixels, icc_profile, written);
}
