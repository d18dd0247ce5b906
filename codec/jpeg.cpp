#include "jpeg.h"

#include "contract.h"
#include "exif.h"
#include "safe_file.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#define IMG_MODULE "jpeg"

// Every call into libjpeg sits in a function that holds a setjmp and owns nothing with a
// destructor: libjpeg's failures longjmp back there, the function returns false, and its
// caller, which owns the libjpeg object, the file and the buffers, turns that into an exception.

namespace {

// libjpeg's error manager, where to jump on failure and errno as the failure found it;
// libjpeg sees only the first member.
struct error_trap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int error_number;
};

[[noreturn]] void jump_back(j_common_ptr cinfo)
{
    auto* trap = reinterpret_cast<error_trap*>(cinfo->err);
    // A failed read ends here before anything else can touch errno; the stream keeps only the fact.
    trap->error_number = errno;
    std::longjmp(trap->jump, 1);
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
    return jpeg_error("JPEG error #" + std::to_string(trap.manager.msg_code));
}

// The zero-filled object is safe to destroy whether or not creating it got through.
struct decompressor {
    jpeg_decompress_struct cinfo{};
    error_trap trap{};
    decompressor()
    {
        install(&trap);
        cinfo.err = &trap.manager;
    }
    decompressor(const decompressor&) = delete;
    decompressor& operator=(const decompressor&) = delete;
    ~decompressor() { jpeg_destroy_decompress(&cinfo); }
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

bool read_header(decompressor* d, const jpeg_input& input)
{
    if (setjmp(d->trap.jump)) return false;
    jpeg_create_decompress(&d->cinfo);
    // APP1 blocks are kept for their EXIF orientation; an APP1 block holds at most 65533 bytes.
    jpeg_save_markers(&d->cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (input.file)
        jpeg_stdio_src(&d->cinfo, input.file);
    else
        jpeg_mem_src(&d->cinfo, input.data, static_cast<unsigned long>(input.size));
    jpeg_read_header(&d->cinfo, TRUE);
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

// Decodes every row into `pixels`, which holds 3 * width * height bytes.
bool read_pixels(decompressor* d, std::uint8_t* pixels)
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
        if (inks) cmyk_to_rgb(ink_row[0], row, cinfo->output_width, cinfo->saw_Adobe_marker);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// The orientation of the first EXIF block among the saved APP1 markers; 1 without one.
int saved_orientation(const jpeg_decompress_struct& cinfo)
{
    static constexpr char signature[] = "Exif";
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof signature &&
            std::memcmp(m->data, signature, sizeof signature) == 0)
            return exif_orientation(m->data, m->data_length);
    return 1;
}

rgb8_image decode(const jpeg_input& input, std::uint64_t max_pixels)
{
    decompressor d;
    if (!read_header(&d, input)) refuse_input(d.trap, input);
    const JDIMENSION width = d.cinfo.image_width;
    const JDIMENSION height = d.cinfo.image_height;
    if (!picture_size_allowed(width, height, max_pixels))
        throw jpeg_error(picture_too_large_message(width, height, max_pixels));
    const int orientation = saved_orientation(d.cinfo);
    rgb8_image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(3 * std::size_t{width} * height);
    if (!read_pixels(&d, image.pixels.data())) refuse_input(d.trap, input);
    turn_upright(&image, orientation);
    return image;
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

bool compress(compressor* c, const rgb8_image& image, int quality)
{
    if (setjmp(c->trap.jump)) return false;
    j_compress_ptr cinfo = &c->cinfo;
    jpeg_create_compress(cinfo);
    cinfo->dest = &c->output.manager;
    cinfo->image_width = static_cast<JDIMENSION>(image.width);
    cinfo->image_height = static_cast<JDIMENSION>(image.height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    const std::size_t stride = 3 * static_cast<std::size_t>(image.width);
    while (cinfo->next_scanline < cinfo->image_height) {
        // libjpeg's row type is not const, but compression only reads the rows.
        JSAMPROW row = const_cast<JSAMPLE*>(image.pixels.data() + cinfo->next_scanline * stride);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

rgb8_image jpeg_decode(const std::uint8_t* data, std::size_t size, std::uint64_t max_pixels)
{
    return decode({nullptr, nullptr, data, size}, max_pixels);
}

rgb8_image jpeg_read(const std::string& path)
{
    const file_stream file = open_for_reading(path);
    return decode({file.get(), path.c_str(), nullptr, 0}, MAX_PICTURE_PIXELS);
}

std::vector<std::uint8_t> jpeg_encode(const rgb8_image& image, int quality)
{
    IMG_REQUIRE(image.width >= 0 && image.height >= 0);
    IMG_REQUIRE(image.pixels.size() == 3 * std::size_t(image.width) * std::size_t(image.height));
    compressor c;
    if (!compress(&c, image, quality)) throw libjpeg_failure(c.trap);
    const std::size_t used = c.output.capacity - c.output.manager.free_in_buffer;
    return std::vector<std::uint8_t>(c.output.data, c.output.data + used);
}

void jpeg_write(const std::string& path, const rgb8_image& image)
{
    const std::vector<std::uint8_t> bytes = jpeg_encode(image);
    write_file_atomically(path, bytes.data(), bytes.size());
}
