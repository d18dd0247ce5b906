#include "jpeg.h"

#include "colour.h"
#include "contract.h"
#include "exif.h"
#include "icc_profile.h"
#include "pixel_rows.h"
#include "safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#define IMG_MODULE "jpeg"

// Every call into libjpeg sits in a function that holds a setjmp and owns nothing with a
// destructor: libjpeg's failures longjmp back there, the function returns false, and its
// caller, which owns the libjpeg object, the file and the buffers, turns that into an exception.

namespace {

// More scans than any photo is made of: libjpeg decodes every scan over the whole picture, so a
// few bytes repeating one can keep it busy for minutes.
constexpr int MAX_SCANS = 100;

// libjpeg's error manager, where to jump on failure, errno as the failure found it and
// libjpeg's words for it; libjpeg sees only the first member.
struct error_trap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int error_number;
    char words[JMSG_LENGTH_MAX];
    bool too_many_scans;
};

[[noreturn]] void jump_back(j_common_ptr cinfo)
{
    auto* trap = reinterpret_cast<error_trap*>(cinfo->err);
    // A failed read ends here before anything else can touch errno; the stream keeps only the fact.
    trap->error_number = errno;
    (*cinfo->err->format_message)(cinfo, trap->words);
    std::longjmp(trap->jump, 1);
}

// libjpeg reports each scan it starts to read here.
void limit_scans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= MAX_SCANS) return;
    reinterpret_cast<error_trap*>(cinfo->err)->too_many_scans = true;
    jump_back(cinfo);
}

bool loses_picture_data(int message_code)
{
    switch (message_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        return true;
    default:
        return false;
    }
}

// Warnings come with level -1; trace messages (0 and above) are never shown.
void stop_on_lost_data(j_common_ptr cinfo, int message_level)
{
    if (message_level < 0 && loses_picture_data(cinfo->err->msg_code)) jump_back(cinfo);
}

void print_nothing(j_common_ptr) {}

void install(error_trap* trap)
{
    jpeg_std_error(&trap->manager);
    trap->manager.error_exit = jump_back;
    trap->manager.emit_message = stop_on_lost_data;
    trap->manager.output_message = print_nothing;
}

jpeg_error libjpeg_failure(const error_trap& trap)
{
    if (trap.too_many_scans)
        return jpeg_error("JPEG error: the file has more than " + std::to_string(MAX_SCANS) +
                          " scans, more than any photo is made of");
    return jpeg_error("JPEG error #" + std::to_string(trap.manager.msg_code) + ": " + trap.words);
}

// The zero-filled object is safe to destroy whether or not creating it got through.
struct decompressor {
    jpeg_decompress_struct cinfo{};
    error_trap trap{};
    jpeg_progress_mgr progress{};
    JOCTET* icc_profile = nullptr;  // joined by libjpeg, malloc'd
    unsigned icc_size = 0;
    decompressor()
    {
        install(&trap);
        cinfo.err = &trap.manager;
        progress.progress_monitor = limit_scans;
    }
    decompressor(const decompressor&) = delete;
    decompressor& operator=(const decompressor&) = delete;
    ~decompressor()
    {
        jpeg_destroy_decompress(&cinfo);
        std::free(icc_profile);
    }
};

// Where compressed bytes come from: an open file and its name, or else bytes in memory.
struct jpeg_input {
    std::FILE* file;
    const char* path;
    const std::uint8_t* data;
    std::size_t size;
};

// A stream that failed to read is the file's fault, not the picture's: it gets the system's reason.
[[noreturn]] void refuse_input(const error_trap& trap, const jpeg_input& input)
{
    if (input.file && std::ferror(input.file)) throw file_error("read", input.path, std::strerror(trap.error_number));
    throw libjpeg_failure(trap);
}

bool read_header(decompressor* d, const jpeg_input& input, bool keep_profile)
{
    if (setjmp(d->trap.jump)) return false;
    jpeg_create_decompress(&d->cinfo);
    d->cinfo.progress = &d->progress;
    // APP1 blocks are kept for their EXIF orientation, APP2 blocks for the ICC profile; a block
    // holds at most 65533 bytes.
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (keep_profile) jpeg_save_markers(&d->cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (input.file)
        jpeg_stdio_src(&d->cinfo, input.file);
    else
        jpeg_mem_src(&d->cinfo, input.data, static_cast<unsigned long>(input.size));
    jpeg_read_header(&d->cinfo, TRUE);
    // Fails only for want of memory; blocks out of sequence leave the profile null instead.
    if (keep_profile) jpeg_read_icc_profile(&d->cinfo, &d->icc_profile, &d->icc_size);
    return true;
}

// Adobe applications store CMYK inverted (0 = full ink); otherwise the samples are ink amounts.
void cmyk_to_rgb(const JSAMPLE* cmyk, std::uint8_t* rgb, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const int light = inverted ? cmyk[3] : 255 - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const int paper = inverted ? cmyk[c] : 255 - cmyk[c];
            rgb[c] = static_cast<std::uint8_t>((paper * light + 127) / 255);
        }
    }
}

// Decodes every row into `pixels`, which holds 3 * width * height bytes; ink samples go through
// `managed` when it is given, else they are converted naively.
bool read_pixels(decompressor* d, std::uint8_t* pixels, const cmyk_conversion* managed)
{
    if (setjmp(d->trap.jump)) return false;
    j_decompress_ptr cinfo = &d->cinfo;
    const bool inks = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = inks ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(cinfo);
    const std::size_t stride = 3 * std::size_t{cinfo->output_width};
    // Rows from the library's pool are released with the object, also after a failure.
    const JSAMPARRAY ink_row =
        inks ? (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                           4 * cinfo->output_width, 1)
             : nullptr;
    while (cinfo->output_scanline < cinfo->output_height) {
        std::uint8_t* row = pixels + cinfo->output_scanline * stride;
        JSAMPROW target = inks ? ink_row[0] : row;
        jpeg_read_scanlines(cinfo, &target, 1);
        if (inks && managed) managed->convert(ink_row[0], row, cinfo->output_width);
        else if (inks) cmyk_to_rgb(ink_row[0], row, cinfo->output_width, cinfo->saw_Adobe_marker);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// The first saved block of type `marker` that starts with `signature` and its terminating
// zero, or null.
jpeg_saved_marker_ptr saved_block(const jpeg_decompress_struct& cinfo, int marker, const char* signature)
{
    const std::size_t length = std::strlen(signature) + 1;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == marker && m->data_length >= length && std::memcmp(m->data, signature, length) == 0) return m;
    return nullptr;
}

// The orientation of the first EXIF block among the saved APP1 markers; 1 without one.
int saved_orientation(const jpeg_decompress_struct& cinfo)
{
    const jpeg_saved_marker_ptr exif = saved_block(cinfo, JPEG_APP0 + 1, "Exif");
    return exif ? exif_orientation(exif->data, exif->data_length) : 1;
}

// The picture upright as 8-bit RGB, with the ICC profile when `keep_profile`.
photo decode(const jpeg_input& input, std::uint64_t max_bytes, bool keep_profile)
{
    decompressor d;
    if (!read_header(&d, input, keep_profile)) refuse_input(d.trap, input);
    const JDIMENSION width = d.cinfo.image_width;
    const JDIMENSION height = d.cinfo.image_height;
    if (!picture_size_allowed(width, height, 3, max_bytes))
        throw jpeg_error(picture_too_large_message(width, height, 3, max_bytes));
    // Finishing the decompression forgets the saved blocks.
    const int orientation = saved_orientation(d.cinfo);
    const bool profile_lost = keep_profile && !d.icc_profile && saved_block(d.cinfo, JPEG_APP0 + 2, "ICC_PROFILE");
    // Ink samples with a profile for them are converted through it, and are sRGB afterwards.
    const bool inks = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    const std::optional<cmyk_conversion> managed =
        inks && d.icc_profile ? std::optional(cmyk_conversion(std::vector<std::uint8_t>(d.icc_profile, d.icc_profile + d.icc_size),
                                                             d.cinfo.saw_Adobe_marker != 0))
                              : std::nullopt;
    const bool converted = managed && managed->usable();
    photo opened;
    if (d.cinfo.saw_JFIF_marker && d.cinfo.X_density > 0 && d.cinfo.Y_density > 0)
        opened.metadata.resolution = print_resolution{double(d.cinfo.X_density), double(d.cinfo.Y_density),
                                                      d.cinfo.density_unit == 1 ? 2 : d.cinfo.density_unit == 2 ? 3 : 1};
    opened.pixels = new_pixel_buffer(width, height, 3, 8);
    if (!read_pixels(&d, opened.pixels.samples8.data(), converted ? &*managed : nullptr)) refuse_input(d.trap, input);
    turn_upright(&opened.pixels, orientation);
    if ((d.icc_profile && !converted) || profile_lost) keep_rgb_profile(&opened, d.icc_profile, d.icc_size);
    return opened;
}

// The 8-bit RGB picture of a decoding that kept no profile. These callers have always been told
// of a picture that finds no memory by std::bad_alloc, and report it as such.
rgb8_image rgb8_of(const jpeg_input& input, std::uint64_t max_bytes)
{
    try {
        photo opened = decode(input, max_bytes, false);
        return {opened.pixels.width, opened.pixels.height, std::move(opened.pixels.samples8)};
    } catch (const out_of_memory_error&) {
        throw std::bad_alloc();
    }
}

// Collects the compressed bytes in one malloc'd block that doubles when full; the owner
// frees it, so a failure halfway leaks nothing (libjpeg's memory destination would).
struct growing_output {
    jpeg_destination_mgr manager;
    unsigned char* data;
    std::size_t capacity;
};

void grow(j_compress_ptr cinfo, std::size_t capacity)
{
    auto* out = reinterpret_cast<growing_output*>(cinfo->dest);
    auto* data = static_cast<unsigned char*>(std::realloc(out->data, capacity));
    if (!data) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        jump_back(reinterpret_cast<j_common_ptr>(cinfo));
    }
    out->manager.next_output_byte = data + out->capacity;
    out->manager.free_in_buffer = capacity - out->capacity;
    out->data = data;
    out->capacity = capacity;
}

void start_output(j_compress_ptr cinfo) { grow(cinfo, 64 * 1024); }

// Called only when the whole block is full.
boolean continue_output(j_compress_ptr cinfo)
{
    grow(cinfo, 2 * reinterpret_cast<growing_output*>(cinfo->dest)->capacity);
    return TRUE;
}

void finish_output(j_compress_ptr) {}

struct compressor {
    jpeg_compress_struct cinfo{};
    error_trap trap{};
    growing_output output{};
    compressor()
    {
        install(&trap);
        cinfo.err = &trap.manager;
        output.manager.init_destination = start_output;
        output.manager.empty_output_buffer = continue_output;
        output.manager.term_destination = finish_output;
    }
    compressor(const compressor&) = delete;
    compressor& operator=(const compressor&) = delete;
    ~compressor()
    {
        jpeg_destroy_compress(&cinfo);
        std::free(output.data);
    }
};

// What is written besides the rows.
struct jpeg_frame {
    JDIMENSION width;
    JDIMENSION height;
    int quality;
    bool chroma_444;
    const std::vector<std::uint8_t>* icc_profile;  // null or empty: none
    const print_resolution* resolution;            // null: JFIF's default, square pixels of no unit
};

// A density as JFIF's two bytes hold it.
UINT16 jfif_density(double pixels_per_unit)
{
    return static_cast<UINT16>(std::clamp(std::lround(pixels_per_unit), 1L, 65535L));
}

// `rows(y)` gives row y as 8-bit RGB; libjpeg only reads it.
template <class Rows>
bool compress(compressor* c, const jpeg_frame& frame, Rows& rows)
{
    if (setjmp(c->trap.jump)) return false;
    j_compress_ptr cinfo = &c->cinfo;
    jpeg_create_compress(cinfo);
    cinfo->dest = &c->output.manager;
    cinfo->image_width = frame.width;
    cinfo->image_height = frame.height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, frame.quality, TRUE);
    // The defaults sample luma at twice the chroma's rate both ways: 4:2:0.
    if (frame.chroma_444) cinfo->comp_info[0].h_samp_factor = cinfo->comp_info[0].v_samp_factor = 1;
    if (frame.resolution) {
        cinfo->density_unit = frame.resolution->unit == 2 ? 1 : frame.resolution->unit == 3 ? 2 : 0;
        cinfo->X_density = jfif_density(frame.resolution->x);
        cinfo->Y_density = jfif_density(frame.resolution->y);
    }
    jpeg_start_compress(cinfo, TRUE);
    if (frame.icc_profile && !frame.icc_profile->empty())
        jpeg_write_icc_profile(cinfo, frame.icc_profile->data(), static_cast<unsigned>(frame.icc_profile->size()));
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = rows(cinfo->next_scanline);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

template <class Rows>
std::vector<std::uint8_t> encode(const jpeg_frame& frame, Rows& rows)
{
    compressor c;
    if (!compress(&c, frame, rows)) throw libjpeg_failure(c.trap);
    const std::size_t used = c.output.capacity - c.output.manager.free_in_buffer;
    return std::vector<std::uint8_t>(c.output.data, c.output.data + used);
}

} // namespace

rgb8_image jpeg_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    return rgb8_of({nullptr, nullptr, data, size}, max_bytes);
}

photo jpeg_decode_photo(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    return decode({nullptr, nullptr, data, size}, max_bytes, true);
}

rgb8_image jpeg_read(const std::string& path)
{
    const file_stream file = open_for_reading(path);
    return rgb8_of({file.get(), path.c_str(), nullptr, 0}, MAX_PICTURE_BYTES);
}

std::vector<std::uint8_t> jpeg_encode(const rgb8_image& image, int quality)
{
    IMG_REQUIRE(image.width >= 0 && image.height >= 0);
    IMG_REQUIRE(image.pixels.size() == 3 * std::size_t(image.width) * std::size_t(image.height));
    const std::size_t stride = 3 * std::size_t(image.width);
    // libjpeg's row type is not const, but compression only reads the rows.
    const auto rows = [&](JDIMENSION y) { return const_cast<JSAMPLE*>(image.pixels.data() + y * stride); };
    const jpeg_frame frame{static_cast<JDIMENSION>(image.width), static_cast<JDIMENSION>(image.height), quality, false,
                           nullptr, nullptr};
    return encode(frame, rows);
}

std::vector<std::uint8_t> jpeg_encode(const pixel_buffer& pixels, const std::vector<std::uint8_t>& icc_profile,
                                      int quality, bool chroma_444, const std::optional<print_resolution>& resolution)
{
    converted_rows<std::uint8_t> converted(pixels, 3);
    const auto rows = [&](JDIMENSION y) { return converted.row(y); };
    const jpeg_frame frame{static_cast<JDIMENSION>(pixels.width), static_cast<JDIMENSION>(pixels.height), quality,
                           chroma_444, &icc_profile, resolution ? &*resolution : nullptr};
    return encode(frame, rows);
}

void jpeg_write(const std::string& path, const rgb8_image& image)
{
    const std::vector<std::uint8_t> bytes = jpeg_encode(image);
    write_file_atomically(path, bytes.data(), bytes.size());
}
