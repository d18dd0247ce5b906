/*
 * Turns file bytes into a photo and pixels back into file bytes, handing each format to its own
 * codec. Opening runs from read_file_bytes through sniff_format to one decoder; decode_photo then
 * lays the metadata read separately over what the decoder found and checks the colour profile
 * last. Saving goes through encode_file, which tests pixels and options once for all formats
 * before an encoder runs. Metadata joins at two different points: HEIC and AVIF take it while
 * encoding, JPEG, PNG and TIFF get it added to the finished bytes. No state is kept between calls.
 */
#include "photo_file.h"

#include "colour.h"
#include "contract.h"
#include "errors.h"
#include "heif_codec.h"
#include "jpeg.h"
#include "metadata.h"
#include "pixel_rows.h"
#include "png_codec.h"
#include "pnm.h"
#include "safe_file.h"
#include "tiff_codec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#define IMG_MODULE "photo_file"

namespace {

constexpr std::uint64_t MAX_FILE_BYTES = std::uint64_t{4} << 30;

// The size is tested first, so a short or empty input is not read at all. The length is passed in
// because some magic numbers hold zero bytes, where strlen would stop early.
bool starts_with(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// The brands of an "ftyp" box (major, then compatible) that promise a HEIF still picture.
bool names_heif_brand(const std::uint8_t* brand)
{
    // Exactly four bytes are compared, so the caller must have checked that four can be read at
    // `brand`.
    static constexpr const char* brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
    return std::any_of(std::begin(brands), std::end(brands),
                       [&](const char* b) { return std::memcmp(brand, b, 4) == 0; });
}

bool is_heif(const std::uint8_t* data, std::size_t size)
{
    // Twelve bytes cover the box size (0 to 3), "ftyp" (4 to 7) and the major brand (8 to 11), all
    // read below without a further check.
    if (size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
    // The size is big-endian and counts from the start of the box: 00 00 00 18 gives 24, so the
    // loop below looks at the brands at 16 and 20. It stops at the end of the data when the box
    // claims more, and does not run when the box is shorter than 20 bytes, which leaves the
    // decision to the major brand.
    const std::size_t box = std::size_t{data[0]} << 24 | std::size_t{data[1]} << 16 | std::size_t{data[2]} << 8 | data[3];
    if (names_heif_brand(data + 8)) return true;
    // The compatible brands follow the major brand and its version, up to the box's end.
    for (std::size_t at = 16; at + 4 <= std::min(box, size); at += 4)
        if (names_heif_brand(data + at)) return true;
    return false;
}

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The extension without its dot. A dot before the last slash belongs to a directory, so
// "/a.b/photo" gives an empty string, as does a name that ends in a dot; ".png" gives "png".
std::string lower_extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot + 1);
    // std::tolower is undefined for negative values other than EOF, which a plain char of a UTF-8
    // name can be, hence the cast to unsigned char.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The pixels and profile in the format the content shows; content of no known format goes to
// the JPEG decoder, whose refusal names it.
photo decode_pixels(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    // sniff_format reports AVIF content as heif, so the avif case is here to keep the switch
    // complete. A JPEG and unknown content both leave the switch for the decoder below it.
    switch (sniff_format(data, size).value_or(picture_format::jpeg)) {
    case picture_format::png: return png_decode(data, size, max_bytes);
    case picture_format::tiff: return tiff_decode(data, size, max_bytes);
    case picture_format::heif:
    case picture_format::avif: return heif_decode(data, size, max_bytes);
    case picture_format::ppm: return ppm_decode(data, size, max_bytes);
    case picture_format::jpeg: break;
    }
    return jpeg_decode_photo(data, size, max_bytes);
}

// The file's bytes, HEIC and AVIF with `heif_blocks` as their metadata.
std::vector<std::uint8_t> encode_file(picture_format format, const pixel_buffer& pixels,
                                      const std::vector<std::uint8_t>& icc_profile, const save_options& options,
                                      std::vector<std::string>* warnings, const saved_metadata& heif_blocks)
{
    // pixels_consistent accepts a width or height of 0 with no samples, so an empty picture passes
    // this contract and is refused below with an exception that callers can show.
    IMG_REQUIRE(pixels_consistent(pixels));
    IMG_REQUIRE(options.quality >= 1 && options.quality <= 100);
    IMG_REQUIRE(options.bits == 8 || options.bits == 16);
    if (pixels.width == 0 || pixels.height == 0) throw picture_format_error("An empty picture cannot be saved");
    switch (format) {
    case picture_format::jpeg:
        // Asking for 16 bits is refused here instead of being narrowed silently; the HEIC and AVIF
        // branch below does the same.
        if (options.bits != 8) throw picture_format_error("JPEG holds 8 bits per sample only: save with 8 bits");
        return jpeg_encode(pixels, icc_profile, options.quality, options.chroma_444, options.resolution);
    case picture_format::png: return png_encode(pixels, icc_profile, options.bits, warnings, options.resolution);
    case picture_format::tiff: return tiff_encode(pixels, icc_profile, options.bits, options.resolution);
    case picture_format::ppm: return ppm_encode(pixels, options.bits);
    case picture_format::heif:
    case picture_format::avif: break;
    }
    // Both formats share one encoder and differ only in this flag and the name in the refusal. The
    // encoder is not given options.resolution.
    const bool av1 = format == picture_format::avif;
    if (options.bits != 8)
        throw picture_format_error(std::string(av1 ? "AVIF" : "HEIC") + " is saved with 8 bits per sample only: save with 8 bits");
    return heif_encode(pixels, icc_profile, options.quality, options.chroma_444, heif_blocks.exif, heif_blocks.xmp, av1);
}

} // namespace

// Each test checks the size before it reads, so `data` is not touched when `size` is 0. The
// signatures exclude one another, so their order does not affect the result.
std::optional<picture_format> sniff_format(const std::uint8_t* data, std::size_t size)
{
    if (starts_with(data, size, "\xFF\xD8\xFF", 3)) return picture_format::jpeg;
    if (starts_with(data, size, "\x89PNG\r\n\x1A\n", 8)) return picture_format::png;
    if (starts_with(data, size, "II*\0", 4) || starts_with(data, size, "MM\0*", 4) ||
        starts_with(data, size, "II+\0", 4) || starts_with(data, size, "MM\0+", 4))
        return picture_format::tiff;
    if (is_heif(data, size)) return picture_format::heif;
    if (size >= 3 && data[0] == 'P' && data[1] == '6' && is_space(data[2])) return picture_format::ppm;
    return std::nullopt;
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path)
{
    const file_stream file = open_for_reading(path);
    const auto refuse = [&path](const std::string& reason) { return file_error("read", path, reason); };
    const std::string too_large = "The file is over 4 GiB, more than any picture Marvane opens";
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    try {
        // Files of the kernel's own report no size, so the reading goes on to the end in any case;
        // the byte beyond the size told sees a file that grew.
        struct stat status {};
        // A failed fstat counts as size 0, which costs only some growing of the buffer. The size
        // is compared with the limit before memory is taken for it.
        const auto known = ::fstat(::fileno(file.get()), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
        if (known > MAX_FILE_BYTES) throw refuse(too_large);
        bytes.resize(static_cast<std::size_t>(known) + 1);
        for (;;) {
            // A file of 1000 bytes gets a buffer of 1001: the read returns 1000, the buffer is not
            // full, and the loop ends after one pass. A file that reports 0 but holds 5000 fills
            // the single byte, grows the buffer to 65536 and ends on the second pass.
            used += std::fread(bytes.data() + used, 1, bytes.size() - used, file.get());
            // fread returns a short count both at the end and on failure, so the error is tested
            // before a short count is taken for the end.
            if (std::ferror(file.get())) throw refuse(std::strerror(errno));
            if (used < bytes.size()) break;
            if (used > MAX_FILE_BYTES) throw refuse(too_large);
            // The buffer is full here, so doubling `used` always makes room for the next read; the
            // minimum of 64 KiB spares tiny steps when no size was reported.
            bytes.resize(std::max<std::size_t>(2 * used, std::size_t{1} << 16));
        }
    } catch (const std::bad_alloc&) {
        throw out_of_memory_error("reading \"" + path + "\"");
    }
    bytes.resize(used);
    return bytes;
}

photo decode_photo(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes)
{
    photo decoded = decode_pixels(data, size, max_bytes);
    // The EXIF's resolution comes first; the format's own field serves where it has none. A PNG's
    // eXIf chunk serves where Exiv2 reads no EXIF.
    photo_metadata native = std::move(decoded.metadata);
    // This replaces the whole metadata, which is why the decoder's own was moved aside first. Of
    // that, only the resolution and the EXIF are put back, each where read_metadata found none.
    decoded.metadata = read_metadata(data, size, decoded.warnings);
    if (!decoded.metadata.resolution) decoded.metadata.resolution = native.resolution;
    if (decoded.metadata.exif.empty()) decoded.metadata.exif = std::move(native.exif);
    drop_unusable_profile(decoded.icc_profile, decoded.warnings);
    return decoded;
}

photo decode_photo_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    try {
        return decode_photo(bytes.data(), bytes.size());
    } catch (const picture_format_error& e) {
        // Only picture_format_error is reworded to carry the path; other exceptions pass through
        // unchanged.
        throw picture_format_error("Cannot open file \"" + path + "\" as a photo. " + e.what());
    }
}

photo read_photo(const std::string& path) { return decode_photo_file(path, read_file_bytes(path)); }

// Unlike sniff_format this can return avif, because the name decides which encoder is used: AVIF
// content opens as heif but is saved as AVIF under a name ending in .avif.
std::optional<picture_format> format_for_name(const std::string& path)
{
    const std::string extension = lower_extension(path);
    if (extension == "jpg" || extension == "jpeg") return picture_format::jpeg;
    if (extension == "png") return picture_format::png;
    if (extension == "tif" || extension == "tiff") return picture_format::tiff;
    if (extension == "heic" || extension == "heif") return picture_format::heif;
    if (extension == "avif") return picture_format::avif;
    if (extension == "ppm") return picture_format::ppm;
    return std::nullopt;
}

std::vector<std::uint8_t> encode_photo(picture_format format, const pixel_buffer& pixels,
                                       const std::vector<std::uint8_t>& icc_profile, const save_options& options,
                                       std::vector<std::string>* warnings)
{
    // The empty blocks mean that a HEIC or AVIF made here carries no EXIF or XMP;
    // encode_photo_file supplies them.
    return encode_file(format, pixels, icc_profile, options, warnings, {});
}

std::vector<std::uint8_t> encode_photo_file(picture_format format, const pixel_buffer& pixels,
                                            const std::vector<std::uint8_t>& icc_profile, const save_options& options,
                                            const photo_metadata* metadata, std::vector<std::string>& warnings)
{
    if (format == picture_format::heif || format == picture_format::avif) {
        // The blocks are prepared before encoding because heif_encode takes them as arguments.
        // Null metadata gives empty blocks, the same result as encode_photo.
        const saved_metadata blocks = metadata ? metadata_to_save(*metadata, pixels.width, pixels.height, warnings) : saved_metadata{};
        return encode_file(format, pixels, icc_profile, options, &warnings, blocks);
    }
    std::vector<std::uint8_t> file = encode_file(format, pixels, icc_profile, options, &warnings, {});
    if (format == picture_format::ppm || !metadata) return file;
    return with_metadata(std::move(file), *metadata, pixels.width, pixels.height, warnings);
}
