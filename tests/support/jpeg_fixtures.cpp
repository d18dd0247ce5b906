/*
 * Encodes a computed gradient to JPEG in memory with libjpeg, then derives further files from the
 * bytes by cutting, patching or joining them. The damaged files start from one baseline and one
 * progressive encoding, whose markers are found by byte search, and each is paired with the
 * message expected for it. libjpeg runs here with its standard error manager, which prints a
 * message and exits the program on a fatal error, so no call's failure is checked.
 */
#include "jpeg_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <random>

#include <jpeglib.h>
#include <jerror.h>

rgb8_image gradient_picture(int width, int height)
{
    rgb8_image image{width, height, std::vector<std::uint8_t>(3 * std::size_t(width) * std::size_t(height))};
    // Dividing by the last column and row makes the ramps end exactly at 255: at width 64, x = 63
    // gives 255 * 63 / 63. The lower bound of 1 avoids a division by zero when the picture is one
    // pixel wide or high.
    const int w = std::max(width - 1, 1), h = std::max(height - 1, 1);
    std::uint8_t* p = image.pixels.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            *p++ = static_cast<std::uint8_t>(255 * x / w);
            *p++ = static_cast<std::uint8_t>(255 * y / h);
            *p++ = static_cast<std::uint8_t>(40 + 170 * (x + y) / (w + h));
        }
    return image;
}

int components_of(colour kind) { return kind == colour::rgb ? 3 : kind == colour::grey ? 1 : 4; }

std::vector<std::uint8_t> libjpeg_file(const std::vector<std::uint8_t>& samples, int width, int height,
                                       const encoding& how)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and replaces it as the
    // file grows. The caller owns the final block and must free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components_of(how.kind);
    cinfo.in_color_space = how.kind == colour::rgb ? JCS_RGB : how.kind == colour::grey ? JCS_GRAYSCALE : JCS_CMYK;
    // Needs in_color_space set first, since it picks the file's colour space from it (RGB becomes
    // YCbCr). It also resets the other parameters, so every override has to come after it.
    jpeg_set_defaults(&cinfo);
    if (how.kind == colour::adobe_ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    // Set after the colour space, because choosing CMYK or YCCK turns the Adobe marker on. This
    // line turns it off again for plain_cmyk.
    cinfo.write_Adobe_marker = how.kind == colour::adobe_cmyk || how.kind == colour::adobe_ycck;
    jpeg_set_quality(&cinfo, 90, TRUE);
    // The scan script depends on the number of components and the colour space, so both must be
    // final by now.
    if (how.progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = how.arithmetic;
    // Only the first component's factors change. For YCbCr the default is 2 x 2 against 1 x 1
    // chroma (4:2:0); 2 with 1 gives 4:2:2.
    if (how.luma_h_sampling) cinfo.comp_info[0].h_samp_factor = how.luma_h_sampling;
    if (how.luma_v_sampling) cinfo.comp_info[0].v_samp_factor = how.luma_v_sampling;
    cinfo.restart_interval = how.restart_interval;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are allowed only between jpeg_start_compress, which has already written the
    // JFIF block, and the first scanline. One marker holds at most 65533 bytes of payload.
    for (const auto& block : how.app1_blocks)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(block.size()));
    // libjpeg treats an empty profile as a fatal error, hence the test.
    if (!how.icc_profile.empty())
        jpeg_write_icc_profile(&cinfo, how.icc_profile.data(), static_cast<unsigned>(how.icc_profile.size()));
    // `samples` must hold stride * height bytes with no padding between rows; the size is not
    // checked.
    const std::size_t stride = std::size_t(width) * std::size_t(cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const, but compression only reads the rows.
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // `buffer` and `size` have their final values only after jpeg_finish_compress, so the copy
    // can't be made earlier.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    jpeg_destroy_compress(&cinfo);
    return bytes;
}

// Writes the block front to back, so each `put` must come in file order. With the default offset
// it is 56 bytes long: 6 for the Exif prefix, 8 for the TIFF header, 2 for the entry count, 3 * 12
// for the entries and 4 for the next IFD's offset.
std::vector<std::uint8_t> exif_block(int orientation, bool big_endian, std::uint32_t ifd_offset)
{
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    const auto put = [&](std::uint32_t value, int length) {
        for (int i = 0; i < length; ++i) {
            // For 0x0112 in two bytes, big-endian shifts by 8 and then 0, giving 01 12;
            // little-endian shifts by 0 and then 8, giving 12 01.
            const int shift = 8 * (big_endian ? length - 1 - i : i);
            block.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    // A SHORT value sits in the first two of the four value bytes.
    const auto put_short_entry = [&](std::uint32_t tag, std::uint32_t value) {
        put(tag, 2);
        // Type 3 is SHORT, and the next field is the count of values.
        put(3, 2);
        put(1, 4);
        put(value, 2);
        put(0, 2);
    };
    block.push_back(big_endian ? 'M' : 'I');
    block.push_back(big_endian ? 'M' : 'I');
    put(42, 2);
    put(ifd_offset, 4);
    // Offsets count from the TIFF header, which starts after the 6 prefix bytes. At offset 8 the
    // block already has 14 bytes and nothing is added; at 20 it gains 12 zeros. An offset below 8
    // would cut into the header.
    block.resize(6 + std::size_t{ifd_offset}, 0);
    // Three entries follow, in ascending tag order as TIFF requires; the count must change with
    // them.
    put(3, 2);
    put_short_entry(0x0100, 64);  // ImageWidth
    put_short_entry(0x0101, 48);  // ImageLength
    put_short_entry(0x0112, static_cast<std::uint32_t>(orientation));
    put(0, 4);
    return block;
}

// Compares byte pairs without walking the segments, so a matching pair inside a segment's payload
// counts too.
std::size_t marker_offset(const std::vector<std::uint8_t>& bytes, std::uint8_t code, std::size_t from)
{
    for (std::size_t i = from; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
    return bytes.size();
}

std::size_t frame_header_offset(const std::vector<std::uint8_t>& bytes)
{
    // The bound guarantees nine bytes from the marker on, so the functions that patch the header
    // can write up to offset 8 without checking again.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC2) return i;
    return bytes.size();
}

// Frame header: FF Cn, length (2), precision (1), height (2), width (2), ...
std::vector<std::uint8_t> with_declared_size(std::vector<std::uint8_t> bytes, unsigned width, unsigned height)
{
    const std::size_t sof = frame_header_offset(bytes);
    if (sof == bytes.size()) std::abort();
    // Each field is 16 bits, high byte first: 60000 is stored as EA 60. Higher bits are dropped.
    bytes[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    bytes[sof + 6] = static_cast<std::uint8_t>(height);
    bytes[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    bytes[sof + 8] = static_cast<std::uint8_t>(width);
    return bytes;
}

std::vector<std::uint8_t> with_sample_precision(std::vector<std::uint8_t> bytes, int bits)
{
    const std::size_t sof = frame_header_offset(bytes);
    if (sof == bytes.size()) std::abort();
    bytes[sof + 4] = static_cast<std::uint8_t>(bits);
    return bytes;
}

std::size_t scan_data_offset(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t sos = marker_offset(bytes, 0xDA);
    if (sos + 3 >= bytes.size()) return bytes.size();
    // The segment's length counts its own two bytes but not the marker's. With three components it
    // is 12, so the data begins 14 bytes after the marker starts.
    return sos + 2 + (std::size_t(bytes[sos + 2]) << 8) + bytes[sos + 3];
}

std::vector<std::uint8_t> first_bytes(const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    // A new block of exactly `count` bytes, so that AddressSanitizer sees any read past its end.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(count));
}

std::string jpeg_error_text(int code, int first, int second)
{
    // Zeroed but never created as a decompressor: format_message needs only the error manager it
    // points to, and so there is nothing to destroy.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.msg_code = code;
    errors.msg_parm.i[0] = first;
    errors.msg_parm.i[1] = second;
    char words[JMSG_LENGTH_MAX];
    errors.format_message(reinterpret_cast<j_common_ptr>(&cinfo), words);
    return "JPEG error #" + std::to_string(code) + ": " + words;
}

namespace {

std::vector<std::uint8_t> bytes_of_text(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed)
{
    // The standard fixes mt19937's output for a given seed, so the garbage is the same on every
    // run and platform.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    // Below 0x80, so that no byte pair reads as a JPEG marker.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 0x7F);
    return bytes;
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The middle of the entropy-coded data of the scan that starts at the SOS marker `sos`.
std::size_t middle_of_scan(const std::vector<std::uint8_t>& bytes, std::size_t sos)
{
    const std::size_t data = sos + 2 + (std::size_t(bytes[sos + 2]) << 8) + bytes[sos + 3];
    // Stops at the first marker that really ends the scan. FF 00 is a data byte FF with its
    // stuffing and FF D0 to FF D7 are restart markers, so both are passed over. Data from 600 to
    // 1000 gives 800.
    std::size_t end = data;
    while (end + 1 < bytes.size() && !(bytes[end] == 0xFF && bytes[end + 1] != 0x00 &&
                                       (bytes[end + 1] < 0xD0 || bytes[end + 1] > 0xD7)))
        ++end;
    return data + (end - data) / 2;
}

} // namespace

// All damage is applied to copies, so the two good files can be reused for every case.
std::vector<damaged_file> damaged_files()
{
    const rgb8_image picture = gradient_picture(64, 48);
    const std::vector<std::uint8_t> baseline = libjpeg_file(picture.pixels, 64, 48);
    encoding progression;
    progression.progressive = true;
    const std::vector<std::uint8_t> progressive = libjpeg_file(picture.pixels, 64, 48, progression);

    const std::size_t sos = marker_offset(baseline, 0xDA);
    const std::size_t scan_middle = middle_of_scan(baseline, sos);
    std::vector<std::uint8_t> marker_in_scan = baseline;
    // FF D9 is the end marker. Decoding meets it with half of the scan still to come.
    marker_in_scan[scan_middle] = 0xFF;
    marker_in_scan[scan_middle + 1] = 0xD9;
    // Each search starts two bytes after the previous SOS marker, or it would find the same one
    // again.
    const std::size_t second_sos = marker_offset(progressive, 0xDA, marker_offset(progressive, 0xDA) + 2);
    const std::size_t third_sos = marker_offset(progressive, 0xDA, second_sos + 2);

    // The JWRN codes are warnings in libjpeg, which fills in what is missing and goes on. The list
    // still expects these files to be refused.
    const std::string eof = jpeg_error_text(JWRN_JPEG_EOF);
    // libjpeg quotes the file's first two bytes in this message, so the file must have at least
    // two; for the PNG they are 0x89 and 0x50.
    const auto no_soi = [](const std::vector<std::uint8_t>& bytes) { return jpeg_error_text(JERR_NO_SOI, bytes[0], bytes[1]); };
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0};
    const std::vector<std::uint8_t> gif = joined(bytes_of_text("GIF89a"), {1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, ';'});
    const std::vector<std::uint8_t> bmp = joined(bytes_of_text("BM"), {58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0});
    const std::vector<std::uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> webp = joined(bytes_of_text("RIFF"), joined({26, 0, 0, 0}, bytes_of_text("WEBPVP8 ")));
    const std::vector<std::uint8_t> text = bytes_of_text("Not a picture at all.\n");
    const std::vector<std::uint8_t> garbage = random_bytes(4000, 7);
    // A complete JPEG follows the 100 bytes, yet the expected message is that of a file without a
    // start marker: the start must not be searched for.
    const std::vector<std::uint8_t> before_start = joined(random_bytes(100, 8), baseline);
    // The last two cases meet different limits. 65535 exceeds libjpeg's 65500 a side, while 60000
    // passes it and fails on memory: 60000 * 60000 * 3 = 10800000000 bytes against 768 MiB.
    return {
        {"empty file", {}, jpeg_error_text(JERR_INPUT_EMPTY)},
        {"PNG file", png, no_soi(png)},
        {"GIF file", gif, no_soi(gif)},
        {"BMP file", bmp, no_soi(bmp)},
        {"TIFF file", tiff, no_soi(tiff)},
        {"WebP file", webp, no_soi(webp)},
        {"text file", text, no_soi(text)},
        {"garbage", garbage, no_soi(garbage)},
        {"garbage before the start marker", before_start, no_soi(before_start)},
        {"start marker followed by garbage", joined({0xFF, 0xD8}, random_bytes(4000, 9)), ""},
        {"cut inside the header", first_bytes(baseline, 40), eof},
        {"cut just before the scan", first_bytes(baseline, sos), eof},
        {"cut in the middle of the scan", first_bytes(baseline, scan_middle), eof},
        {"cut just before the end marker", first_bytes(baseline, baseline.size() - 2), eof},
        {"progressive file cut between scans", first_bytes(progressive, third_sos), eof},
        {"progressive file cut inside its second scan", first_bytes(progressive, middle_of_scan(progressive, second_sos)), eof},
        {"end marker inside the scan", marker_in_scan, jpeg_error_text(JWRN_HIT_MARKER)},
        {"12-bit samples", with_sample_precision(baseline, 12), jpeg_error_text(JERR_BAD_PRECISION, 12)},
        {"zero width", with_declared_size(baseline, 0, 48), jpeg_error_text(JERR_EMPTY_IMAGE)},
        {"zero height", with_declared_size(baseline, 64, 0), jpeg_error_text(JERR_EMPTY_IMAGE)},
        {"width beyond JPEG's limit", with_declared_size(baseline, 65535, 48), jpeg_error_text(JERR_IMAGE_TOO_BIG, 65500)},
        {"60000 x 60000 declared", with_declared_size(baseline, 60000, 60000),
         "Picture too large: 60000 x 60000 pixels take 10800000000 bytes (at most 805306368 bytes)"},
    };
}

// Reads the header only and decodes no pixels. Chroma sampling comes from the second component, so
// the file must have one.
jpeg_coding jpeg_coding_of(const std::vector<std::uint8_t>& bytes)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Copied out before jpeg_destroy_decompress, which frees the component table.
    const jpeg_coding coding{cinfo.progressive_mode != 0, cinfo.arith_code != 0, cinfo.jpeg_color_space == JCS_YCbCr,
                             cinfo.comp_info[0].h_samp_factor, cinfo.comp_info[0].v_samp_factor,
                             cinfo.comp_info[1].h_samp_factor};
    jpeg_destroy_decompress(&cinfo);
    return coding;
}
