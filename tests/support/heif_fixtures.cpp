/*
 * Encodes synthetic pictures into HEIC bytes with libheif, then rewrites the resulting boxes by
 * hand where libheif offers no way to get the file wanted. Encoding runs through a heif_context,
 * whose output is gathered in a byte vector. Editing walks that vector box by box, builds
 * replacement boxes from the innermost outwards, and puts the meta box back with the iloc offsets
 * corrected, because the picture data behind it moves when its size changes. Bit-level readers and
 * writers serve the SEI message and the sequence parameter sets, which aren't aligned to bytes.
 */
#include "heif_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libheif/heif.h>

namespace {

// Returns only on success, so callers use the results of libheif calls without further tests;
// `what` names the step in the message.
void check(const heif_error& result, const char* what)
{
    if (result.code == heif_error_Ok) return;
    std::fprintf(stderr, "libheif_file: %s failed: %s\n", what, result.message);
    std::abort();
}

// The write callback of heif_writer. `user_data` is the vector that written() passes to
// heif_context_write, and each call adds to its end, so output may arrive in several pieces.
heif_error append(heif_context*, const void* data, std::size_t size, void* user_data)
{
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(user_data);
    const auto* from = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), from, from + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// Overwrites four existing bytes in place, so at + 3 must lie inside the vector. 320 becomes 00 00
// 01 40.
void put_big_endian(std::vector<std::uint8_t>* bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

using bytes = std::vector<std::uint8_t>;

// The caller owns the encoder and must release it with heif_encoder_release.
heif_encoder* hevc_encoder(heif_context* context)
{
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder), "finding the HEVC encoder");
    check(heif_encoder_set_logging_level(encoder, 0), "quietening x265");
    return encoder;
}

// Adds `picture` as a top-level image, the first one added being the primary.
void encode_picture(heif_context* context, const pixel_buffer& picture, const heif_encoding& how)
{
    const bool alpha = picture.channels == 4;
    const bool deep = picture.bits == 16;
    heif_encoder* encoder = hevc_encoder(context);
    check(heif_encoder_set_lossy_quality(encoder, how.quality), "setting the quality");

    // The _LE layouts put the low byte of each 16-bit sample first, which is the order the copying
    // loop below writes.
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* image = nullptr;
    check(heif_image_create(picture.width, picture.height, heif_colorspace_RGB, chroma, &image), "creating the image");
    check(heif_image_add_plane(image, heif_channel_interleaved, picture.width, picture.height, deep ? 10 : 8),
          "adding the plane");
    // libheif may pad its rows, so rows are found by the stride it reports and not by the
    // picture's width.
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Samples in a row, not pixels: 61 RGB pixels give 183. The source rows are packed without
    // padding.
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.channels);
    for (std::size_t y = 0; y < std::size_t(picture.height); ++y) {
        std::uint8_t* row = plane + y * std::size_t(stride);
        for (std::size_t i = 0; i < count; ++i) {
            if (!deep) {
                row[i] = picture.samples8[y * count + i];
                continue;
            }
            // Dropping the low 6 bits leaves the top 10: 65535 becomes 1023, stored as FF 03.
            const auto v = static_cast<std::uint16_t>(picture.samples16[y * count + i] >> 6);
            row[2 * i] = static_cast<std::uint8_t>(v);
            row[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    if (!how.icc_profile.empty())
        check(heif_image_set_raw_color_profile(image, "prof", how.icc_profile.data(), how.icc_profile.size()),
              "setting the profile");

    // Allocated by libheif so that the other options start at its defaults. The cast relies on
    // heif_orientation using the EXIF numbers 1 to 8.
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = static_cast<heif_orientation>(how.orientation);
    // The null last argument says that no handle to the new image is wanted, so there is none to
    // release.
    check(heif_context_encode_image(context, image, encoder, options, nullptr), "encoding");
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
}

// Adds grey samples of `bits` as a monochrome top-level image, coded losslessly.
void encode_grey(heif_context* context, const std::vector<std::uint16_t>& samples, int width, int height, int bits)
{
    // Lossless coding lets a test compare decoded depth samples exactly with those it passed in.
    heif_encoder* encoder = hevc_encoder(context);
    check(heif_encoder_set_lossless(encoder, 1), "asking for lossless coding");
    heif_image* image = nullptr;
    check(heif_image_create(width, height, heif_colorspace_monochrome, heif_chroma_monochrome, &image), "creating the image");
    check(heif_image_add_plane(image, heif_channel_Y, width, height, bits), "adding the plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_Y, &stride);
    // Deeper samples lie in the host's 16-bit integers.
    for (std::size_t y = 0; y < std::size_t(height); ++y)
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            // `samples` is packed row by row, so it must hold at least width * height values, none
            // above what `bits` can express.
            const std::uint16_t v = samples[y * std::size_t(width) + x];
            std::uint8_t* at = plane + y * std::size_t(stride);
            // An 8-bit plane takes one byte a sample, a deeper one two, hence the doubled column
            // offset in the other branch.
            if (bits == 8)
                at[x] = static_cast<std::uint8_t>(v);
            else
                std::memcpy(at + 2 * x, &v, 2);
        }
    // Null options mean libheif's defaults, so the orientation given for the main picture isn't
    // applied to this one.
    check(heif_context_encode_image(context, image, encoder, nullptr, nullptr), "encoding the grey image");
    heif_image_release(image);
    heif_encoder_release(encoder);
}

// Needs a context that still holds its encoded images, so call it before heif_context_free. The 1
// is the version of the heif_writer structure.
bytes written(heif_context* context)
{
    bytes file;
    heif_writer writer{1, append};
    check(heif_context_write(context, &writer, &file), "writing");
    return file;
}

// Reads up to 4 bytes; a longer field would keep only its low 32 bits. A length of 0 gives 0,
// which suits the optional fields of iloc. The caller keeps at + length within the data. 00 00 01
// 02 gives 258.
std::uint32_t read_big_endian(const bytes& file, std::size_t at, std::size_t length)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = value << 8 | file[at + i];
    return value;
}

// Writes the lowest `length` bytes of the value, highest first: 258 with a length of 2 gives 01
// 02, and with 3 gives 00 01 02.
void append_big_endian(bytes* out, std::uint32_t value, std::size_t length)
{
    for (std::size_t i = length; i-- > 0;) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A box of the file, from the start of its header to its end.
struct box_at {
    std::string type;
    // Both offsets count from the start of the file, for nested boxes too, and `end` is one past
    // the last byte.
    std::size_t begin;
    std::size_t end;
};

// The boxes in [begin, end); libheif writes 32-bit sizes only.
std::vector<box_at> boxes_in(const bytes& file, std::size_t begin, std::size_t end)
{
    std::vector<box_at> boxes;
    // Stops when fewer than 8 bytes, the size of a box header, remain.
    for (std::size_t size = 0; begin + 8 <= end; begin += size) {
        size = read_big_endian(file, begin, 4);
        // In this format a size of 0 means up to the end of the file and 1 announces a 64-bit
        // size. Neither is handled, and 0 would keep the loop in place for ever.
        if (size < 8) std::abort();
        boxes.push_back({std::string(file.begin() + std::ptrdiff_t(begin) + 4, file.begin() + std::ptrdiff_t(begin) + 8),
                         begin, begin + size});
    }
    return boxes;
}

// Finds the first box of the type and ends the program when there is none. The reference points
// into `boxes`, so callers keep that vector in a variable for as long as they use the result.
const box_at& box_named(const std::vector<box_at>& boxes, const std::string& type)
{
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const box_at& b) { return b.type == type; });
    if (found == boxes.end()) std::abort();
    return *found;
}

bytes whole_box(const bytes& file, const box_at& b) { return bytes(file.begin() + std::ptrdiff_t(b.begin), file.begin() + std::ptrdiff_t(b.end)); }

// The size field counts the 8 header bytes too, so a payload of 6 bytes gives a size of 14. `type`
// must have exactly four characters.
bytes box(const std::string& type, const bytes& payload)
{
    bytes made;
    append_big_endian(&made, static_cast<std::uint32_t>(payload.size() + 8), 4);
    made.insert(made.end(), type.begin(), type.end());
    made.insert(made.end(), payload.begin(), payload.end());
    return made;
}

// A box holding a version and flags before its payload.
bytes full_box(const std::string& type, std::uint8_t version, std::uint32_t flags, const bytes& payload)
{
    // One byte of version and three of flags bring the header to 12 bytes, which is why the
    // readers below skip 12 in such boxes and 8 in plain ones.
    bytes inside = {version};
    append_big_endian(&inside, flags, 3);
    inside.insert(inside.end(), payload.begin(), payload.end());
    return box(type, inside);
}

// Writes bits from the most significant; Exp-Golomb codes as ue(v).
struct bit_writer {
    bytes out;
    // Bits taken in the last byte. 8 means that it is full; starting there makes the first bit add
    // a byte to the empty vector.
    unsigned used = 8;

    void bits(std::uint64_t value, unsigned count)
    {
        while (count-- > 0) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            // New bytes start as zero, so only one bits need setting. The shift binds tighter than
            // the or: with used at 2 the mask is 0x20.
            if ((value >> count) & 1) out.back() = static_cast<std::uint8_t>(out.back() | 0x80 >> used);
            ++used;
        }
    }
    void ue(std::uint32_t value)
    {
        // Writes value + 1 in binary, preceded by one zero fewer than it has digits: 4 becomes 5,
        // or 101, and is sent as 00101. 0 is sent as a single 1. The 64-bit type keeps the
        // addition from overflowing at the largest value.
        const std::uint64_t coded = std::uint64_t{value} + 1;
        unsigned length = 0;
        while (coded >> length) ++length;
        bits(0, length - 1);
        bits(coded, length);
    }
    // depth_rep_info_element: sign, 7-bit exponent, mantissa length less one, mantissa, the value
    // being 2^(exponent - 31) * (1 + mantissa / 2^length).
    void element(double value)
    {
        constexpr unsigned length = 16;
        bits(value < 0, 1);
        // Zero has no logarithm, so it is written apart: exponent 0, the shortest mantissa length
        // (1, stored as 0) and one mantissa bit.
        if (value == 0) {
            bits(0, 7 + 5);
            bits(0, 1);
            return;
        }
        // Splits the magnitude into a power of two and a fraction in 16 bits. 2.5 is 2 * 1.25, so
        // the exponent is 1, written as 32, and the mantissa 0.25 * 65536 = 16384.
        int exponent = static_cast<int>(std::floor(std::log2(std::fabs(value))));
        auto mantissa = static_cast<std::uint64_t>(std::lround((std::fabs(value) / std::ldexp(1.0, exponent) - 1) * 65536));
        // Just below a power of two the fraction can round up to 65536, which doesn't fit 16 bits.
        // It then becomes the next power with no fraction: 1.999999 is written as 2.
        if (mantissa == 65536) mantissa = 0, ++exponent;
        bits(static_cast<std::uint64_t>(exponent + 31), 7);
        bits(length - 1, 5);
        bits(mantissa, length);
    }
};

// Appends `rbsp` with emulation prevention: no 00 00 followed by 00 to 03.
void append_escaped(bytes* nal, const bytes& rbsp)
{
    // Length of the current run of zeros in `rbsp`; bytes already in `nal` aren't counted. The run
    // restarts after an inserted 3, so 00 00 00 00 comes out as 00 00 03 00 00.
    std::size_t zeros = 0;
    for (const std::uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            nal->push_back(3);
            zeros = 0;
        }
        nal->push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

// The auxC subtype as Apple's phones write it and libheif reads it: the 32-bit length of what
// follows, then an SEI NAL unit holding depth_representation_info after its own 32-bit length.
bytes sei_of(const depth_info& info)
{
    bit_writer payload;
    // Four presence flags, in the same order as the values in the loop below: a reader matches
    // them by position alone, so the two orders must stay equal.
    payload.bits(info.z_near.has_value(), 1);
    payload.bits(info.z_far.has_value(), 1);
    payload.bits(info.d_min.has_value(), 1);
    payload.bits(info.d_max.has_value(), 1);
    payload.ue(static_cast<std::uint32_t>(info.type));
    if (info.d_min || info.d_max) payload.ue(0);  // disparity_ref_view_id
    for (const auto& value : {info.z_near, info.z_far, info.d_min, info.d_max})
        if (value) payload.element(*value);
    // The segment count is stored less one, so three segments are announced as 2 and a model of
    // type 3 needs at least one.
    if (info.type == 3) {
        payload.ue(static_cast<std::uint32_t>(info.model.size() - 1));
        for (const std::uint32_t segment : info.model) payload.ue(segment);
    }
    // The payload ends on a whole byte: a one bit, then zeros.
    if (payload.used != 8) payload.bits(1, 1);
    // The bits left in the last byte are already zero, so marking it full completes the alignment
    // without writing them.
    payload.used = 8;

    // An SEI message starts with its type and payload size. One byte holds sizes up to 254; longer
    // ones need a run of FF bytes first. The four values take at most 29 bits each, so only a long
    // model comes near that.
    bytes message = {177, static_cast<std::uint8_t>(payload.out.size())};
    message.insert(message.end(), payload.out.begin(), payload.out.end());
    message.push_back(0x80);  // rbsp_trailing_bits
    // A prefix SEI unit (type 39).
    bytes nal = {0x4E, 0x01};
    append_escaped(&nal, message);
    bytes subtype;
    // Both lengths are taken after escaping, which may have lengthened the unit. The outer one
    // counts the inner length field as well: a unit of 20 bytes gives 24, then 20.
    append_big_endian(&subtype, static_cast<std::uint32_t>(nal.size() + 4), 4);
    append_big_endian(&subtype, static_cast<std::uint32_t>(nal.size()), 4);
    subtype.insert(subtype.end(), nal.begin(), nal.end());
    return subtype;
}

// Adds `delta` to the file offsets of the iloc box `iloc` (its whole bytes) for items stored in
// the file (construction method 0).
void shift_offsets(bytes* iloc, std::uint32_t delta)
{
    bytes& b = *iloc;
    // Rewrites a field at its own width, so the box keeps its size. A shrinking meta box gives a
    // delta that wraps: for two bytes fewer it is 2^32 - 2, and 500 plus that comes out as 498 in
    // a 4-byte field.
    const auto add = [&](std::size_t at, std::size_t length) {
        const std::uint32_t value = read_big_endian(b, at, length) + delta;
        for (std::size_t i = 0; i < length; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * (length - 1 - i)));
    };
    const std::uint8_t version = b[8];
    // Each half byte gives the width in bytes of a field used further down: 0x44 means 4-byte
    // offsets and 4-byte lengths. A width of 0 means that the field is absent.
    const std::size_t offset_size = b[12] >> 4, length_size = b[12] & 15, base_size = b[13] >> 4;
    // In version 0 these four bits are reserved, and extents carry no index.
    const std::size_t index_size = version >= 1 ? b[13] & 15 : 0;
    std::size_t at = 14;
    // The item count and, in the loop, the item numbers have 2 bytes before version 2 and 4 from
    // it on.
    const std::size_t count = read_big_endian(b, at, version < 2 ? 2 : 4);
    at += version < 2 ? 2 : 4;
    for (std::size_t item = 0; item < count; ++item) {
        at += version < 2 ? 2 : 4;
        std::uint32_t method = 0;
        // Version 0 has no construction method field; its items lie at file offsets, as method 0
        // says.
        if (version >= 1) {
            method = read_big_endian(b, at, 2) & 15;
            at += 2;
        }
        at += 2;  // data_reference_index
        const std::size_t base = at;
        at += base_size;
        const std::size_t extents = read_big_endian(b, at, 2);
        at += 2;
        // An extent's position is the base offset plus its own. Only one of them may move, or the
        // delta would count twice: the base where there is one, otherwise each extent.
        if (method == 0 && base_size > 0) add(base, base_size);
        for (std::size_t e = 0; e < extents; ++e) {
            at += index_size;
            if (method == 0 && base_size == 0) add(at, offset_size);
            at += offset_size + length_size;
        }
    }
}

// The file with its meta box (`meta`) made of `parts`, whole boxes, and the offsets of its iloc
// box moved by as much as the meta box grew: libheif writes the picture data after it.
bytes with_meta(const bytes& file, const box_at& meta, std::vector<bytes> parts)
{
    // The header of a full box: size, type, version and flags.
    std::size_t new_size = 12;
    for (const bytes& part : parts) new_size += part.size();
    // Computed before the parts are joined, since iloc needs it. Shifting offsets changes no size,
    // so the sum stays right. A meta box growing from 400 to 450 bytes gives 50; a smaller one
    // wraps, as shift_offsets expects.
    const auto delta = static_cast<std::uint32_t>(new_size - (meta.end - meta.begin));
    bytes meta_payload;
    for (bytes& part : parts) {
        if (std::string(part.begin() + 4, part.begin() + 8) == "iloc") shift_offsets(&part, delta);
        meta_payload.insert(meta_payload.end(), part.begin(), part.end());
    }
    bytes out(file.begin(), file.begin() + std::ptrdiff_t(meta.begin));
    const bytes new_meta = full_box("meta", 0, 0, meta_payload);
    out.insert(out.end(), new_meta.begin(), new_meta.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(meta.end), file.end());
    return out;
}

// Reads bits from the most significant; Exp-Golomb codes as ue(v).
struct bit_reader {
    // Held by reference, so the bytes must outlive the reader.
    const bytes& in;
    std::size_t bit = 0;

    std::uint64_t bits(unsigned count)
    {
        std::uint64_t value = 0;
        // at() throws past the end, so truncated data can't keep ue() searching for a one bit.
        for (; count > 0; --count, ++bit) value = value << 1 | ((in.at(bit / 8) >> (7 - bit % 8)) & 1);
        return value;
    }
    std::uint32_t ue()
    {
        // Undoes bit_writer::ue. For 00101 it counts two zeros, consumes the one that ends them
        // and reads 01: 4 - 1 + 1 = 4.
        unsigned zeros = 0;
        while (bits(1) == 0) ++zeros;
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }
};

// An HEVC sequence parameter set, NAL header included, declaring a picture of width x height; the
// rest of it as it was.
bytes sps_declaring(const bytes& nal, std::uint32_t width, std::uint32_t height)
{
    bytes rbsp;
    // Skips the two-byte NAL header and drops each 3 that follows two zeros, giving the plain bits
    // that the fields are counted in.
    for (std::size_t i = 2, zeros = 0; i < nal.size(); ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(nal[i]);
        zeros = nal[i] == 0 ? zeros + 1 : 0;
    }
    bit_reader in{rbsp};
    bit_writer out;
    // Works in pieces because a run such as the 97 bits below doesn't fit the 64-bit value that
    // passes between reader and writer.
    const auto copy = [&](unsigned count) {
        for (; count > 16; count -= 16) out.bits(in.bits(16), 16);
        out.bits(in.bits(count), count);
    };
    // The number of the video parameter set; the three bits after it hold the number of temporal
    // sub-layers less one.
    copy(4);
    const auto sub_layers = static_cast<unsigned>(in.bits(3));
    out.bits(sub_layers, 3);
    // The temporal nesting flag, then the general profile, tier and level: 88 bits and 8 bits.
    copy(1 + 96);
    // x265 writes one temporal layer: no sub-layer profiles.
    if (sub_layers != 0) std::abort();
    out.ue(in.ue());
    // The chroma format decides whether a flag for separate colour planes follows; only format 3,
    // 4:4:4, has it.
    const std::uint32_t chroma = in.ue();
    out.ue(chroma);
    if (chroma == 3) copy(1);
    // Reads past the old width and height without copying them. The new ones may have codes of
    // another length, so what follows is copied bit by bit and not byte by byte.
    in.ue();
    in.ue();
    out.ue(width);
    out.ue(height);
    // The rest up to the stop bit, then the stop bit and the alignment.
    std::size_t last_one = rbsp.size() * 8 - 1;
    while (((rbsp[last_one / 8] >> (7 - last_one % 8)) & 1) == 0) --last_one;
    while (in.bit < last_one) copy(1);
    out.bits(1, 1);
    // The header is kept, and the rest is escaped afresh: shifted bits can form new runs of zeros
    // where the old escapes no longer belong.
    bytes made(nal.begin(), nal.begin() + 2);
    append_escaped(&made, out.out);
    return made;
}

// libheif's file of two top-level images with the second made the first's depth image.
bytes with_auxiliary_depth(const bytes& file, const bytes& sei)
{
    const std::vector<box_at> top = boxes_in(file, 0, file.size());
    const box_at& meta = box_named(top, "meta");
    // meta is a full box, so its children start after 12 bytes; the plain iprp and ipco below have
    // theirs after 8.
    const std::vector<box_at> parts = boxes_in(file, meta.begin + 12, meta.end);
    const box_at& pitm = box_named(parts, "pitm");
    // pitm holds the primary item's number right after its full header, read here as 16 bits.
    const std::uint32_t primary = read_big_endian(file, pitm.begin + 12, 2);
    const box_at& iinf = box_named(parts, "iinf");
    std::uint32_t depth = 0;
    bytes items = whole_box(file, iinf);
    // The entries start after the 12-byte header and a 16-bit count.
    for (const box_at& infe : boxes_in(file, iinf.begin + 14, iinf.end)) {
        const std::uint32_t id = read_big_endian(file, infe.begin + 12, 2);
        if (id == primary) continue;
        // The last item other than the primary one ends up as the depth image, and each such item
        // is hidden. Hiding edits a copy of iinf, so the offset in the file is made relative to
        // that box; byte 11 is the last byte of the flags.
        depth = id;
        // The flags' lowest bit hides the item from those who list the file's pictures.
        items[infe.begin - iinf.begin + 11] |= 1;
    }

    // The payload of auxC is the type string followed directly by the subtype; an empty `sei`
    // leaves the subtype empty.
    bytes aux_type;
    const std::string urn = "urn:mpeg:hevc:2015:auxid:2";
    aux_type.insert(aux_type.end(), urn.begin(), urn.end() + 1);
    aux_type.insert(aux_type.end(), sei.begin(), sei.end());
    const box_at& iprp = box_named(parts, "iprp");
    const std::vector<box_at> properties = boxes_in(file, iprp.begin + 8, iprp.end);
    const box_at& ipco = box_named(properties, "ipco");
    bytes ipco_payload(file.begin() + std::ptrdiff_t(ipco.begin) + 8, file.begin() + std::ptrdiff_t(ipco.end));
    const bytes auxc = full_box("auxC", 0, 0, aux_type);
    ipco_payload.insert(ipco_payload.end(), auxc.begin(), auxc.end());
    // Associations number the properties from 1 in the order of ipco, so the one added at the end
    // gets the old count plus one: after 7 properties it is 8. Adding it last keeps the existing
    // numbers valid.
    const auto auxc_index = static_cast<std::uint32_t>(boxes_in(file, ipco.begin + 8, ipco.end).size() + 1);

    const box_at& ipma = box_named(properties, "ipma");
    const std::uint8_t version = file[ipma.begin + 8];
    const std::uint32_t flags = read_big_endian(file, ipma.begin + 9, 3);
    // The version of ipma sets the width of item numbers and the lowest flag that of property
    // numbers. The new box keeps both version and flags, so copied entries stay readable.
    const std::size_t id_size = version < 1 ? 2 : 4, index_size = flags & 1 ? 2 : 1;
    const std::uint32_t entries = read_big_endian(file, ipma.begin + 12, 4);
    bytes associations;
    append_big_endian(&associations, entries, 4);
    std::size_t at = ipma.begin + 16;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint32_t id = read_big_endian(file, at, id_size);
        const std::uint8_t count = file[at + id_size];
        append_big_endian(&associations, id, id_size);
        // The depth item's entry announces one more property; the comparison counts as 1 for it
        // and as 0 for the others.
        associations.push_back(static_cast<std::uint8_t>(count + (id == depth)));
        at += id_size + 1;
        associations.insert(associations.end(), file.begin() + std::ptrdiff_t(at),
                            file.begin() + std::ptrdiff_t(at + count * index_size));
        at += count * index_size;
        // The new number goes after the item's copied ones. Its top bit, which would mark the
        // property as essential, stays clear as long as the number is below 128 in the one-byte
        // form.
        if (id == depth) append_big_endian(&associations, auxc_index, index_size);
    }
    bytes iprp_payload = box("ipco", ipco_payload);
    const bytes new_ipma = full_box("ipma", version, flags, associations);
    iprp_payload.insert(iprp_payload.end(), new_ipma.begin(), new_ipma.end());

    // The reference runs from the auxiliary image to the one it belongs to: from item, number of
    // targets, target.
    bytes auxl;
    append_big_endian(&auxl, depth, 2);
    append_big_endian(&auxl, 1, 2);
    append_big_endian(&auxl, primary, 2);
    const bool has_iref = std::any_of(parts.begin(), parts.end(), [](const box_at& b) { return b.type == "iref"; });
    std::vector<bytes> rebuilt;
    for (const box_at& part : parts) {
        bytes kept = whole_box(file, part);
        if (part.type == "iinf") {
            rebuilt.push_back(items);
            // A file without references gets a new iref box right after iinf; otherwise the
            // existing one is extended below, so that there is never a second.
            if (!has_iref) rebuilt.push_back(full_box("iref", 0, 0, box("auxl", auxl)));
        } else if (part.type == "iref") {
            // libheif's iref is of version 0, with 16-bit item numbers.
            bytes references(kept.begin() + 8, kept.end());
            const bytes reference = box("auxl", auxl);
            references.insert(references.end(), reference.begin(), reference.end());
            // `references` still starts with the old version and flags, so box() and not
            // full_box() wraps it.
            rebuilt.push_back(box("iref", references));
        } else if (part.type == "iprp") {
            rebuilt.push_back(box("iprp", iprp_payload));
        } else {
            rebuilt.push_back(kept);
        }
    }
    return with_meta(file, meta, rebuilt);
}

} // namespace

std::vector<std::uint8_t> libheif_file(const pixel_buffer& picture, const heif_encoding& how)
{
    heif_context* context = heif_context_alloc();
    encode_picture(context, picture, how);
    std::vector<std::uint8_t> bytes = written(context);
    heif_context_free(context);
    return bytes;
}

std::vector<std::uint8_t> heif_with_depth(const pixel_buffer& picture, const std::vector<std::uint16_t>& depth, int width,
                                          int height, int bits, const heif_encoding& how,
                                          const std::optional<depth_info>& info)
{
    // The picture must be encoded before the depth: the first image becomes the primary one, and
    // with_auxiliary_depth looks for the depth among the others.
    heif_context* context = heif_context_alloc();
    encode_picture(context, picture, how);
    encode_grey(context, depth, width, height, bits);
    const bytes file = written(context);
    heif_context_free(context);
    return with_auxiliary_depth(file, info ? sei_of(*info) : bytes{});
}

// Searches the bytes for the type name instead of walking the boxes, and edits the copy taken by
// value. The fields keep their width, so no box size or file offset changes.
std::vector<std::uint8_t> with_heif_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height)
{
    // An ispe box: size, "ispe", version and flags, width, height.
    for (std::size_t at = 4; at + 16 <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, "ispe", 4) == 0) {
            // From the type name it is 4 bytes to the version and flags and 8 to the width.
            put_big_endian(&bytes, at + 8, width);
            put_big_endian(&bytes, at + 12, height);
        }
    return bytes;
}

std::vector<std::uint8_t> with_coded_size(const std::vector<std::uint8_t>& file, std::uint32_t width,
                                          std::uint32_t height, int which)
{
    const std::vector<box_at> top = boxes_in(file, 0, file.size());
    const box_at& meta = box_named(top, "meta");
    const std::vector<box_at> parts = boxes_in(file, meta.begin + 12, meta.end);
    std::vector<bytes> rebuilt;
    // Counts hvcC boxes across the file. With `which` at 1 the first box compares unequal to 0 and
    // raises the number, and the second matches. A negative `which` matches before the count is
    // touched.
    int hvcc_number = 0;
    for (const box_at& part : parts) {
        if (part.type != "iprp") {
            rebuilt.push_back(whole_box(file, part));
            continue;
        }
        bytes iprp_payload;
        for (const box_at& inside : boxes_in(file, part.begin + 8, part.end)) {
            // ipma is copied as it is: the rebuilt ipco keeps its properties in number and order,
            // so the associations still hold.
            if (inside.type != "ipco") {
                const bytes kept = whole_box(file, inside);
                iprp_payload.insert(iprp_payload.end(), kept.begin(), kept.end());
                continue;
            }
            bytes ipco_payload;
            for (const box_at& property : boxes_in(file, inside.begin + 8, inside.end)) {
                bytes kept = whole_box(file, property);
                if (property.type == "hvcC" && (which < 0 || which == hvcc_number++)) {
                    // 22 bytes of configuration, the number of arrays, then each array's type,
                    // count of units and units, each after its 16-bit length.
                    bytes payload(kept.begin() + 8, kept.begin() + 31);
                    // 8 header bytes, 22 of configuration and the array count at byte 30 put the
                    // first array at 31.
                    std::size_t at = 31;
                    for (std::uint8_t a = 0; a < kept[30]; ++a) {
                        const std::uint32_t units = read_big_endian(kept, at + 1, 2);
                        payload.insert(payload.end(), kept.begin() + std::ptrdiff_t(at), kept.begin() + std::ptrdiff_t(at + 3));
                        at += 3;
                        for (std::uint32_t u = 0; u < units; ++u) {
                            const std::size_t length = read_big_endian(kept, at, 2);
                            bytes nal(kept.begin() + std::ptrdiff_t(at + 2), kept.begin() + std::ptrdiff_t(at + 2 + length));
                            // The unit's type is the six bits after the first: a first byte of
                            // 0x42 gives 33, a sequence parameter set. Other units are copied
                            // unchanged.
                            if ((nal[0] >> 1 & 0x3F) == 33) nal = sps_declaring(nal, width, height);
                            // Taken after the rewrite, since other dimensions can change the
                            // unit's length; `at` moves on by the old one.
                            append_big_endian(&payload, static_cast<std::uint32_t>(nal.size()), 2);
                            payload.insert(payload.end(), nal.begin(), nal.end());
                            at += 2 + length;
                        }
                    }
                    kept = box("hvcC", payload);
                }
                ipco_payload.insert(ipco_payload.end(), kept.begin(), kept.end());
            }
            const bytes ipco = box("ipco", ipco_payload);
            iprp_payload.insert(iprp_payload.end(), ipco.begin(), ipco.end());
        }
        rebuilt.push_back(box("iprp", iprp_payload));
    }
    // Sizes were recomputed from hvcC outwards through ipco and iprp; with_meta does the same for
    // meta and moves the offsets of the picture data.
    return with_meta(file, meta, rebuilt);
}

bool libheif_codes_av1()
{
    return heif_have_encoder_for_format(heif_compression_AV1) && heif_have_decoder_for_format(heif_compression_AV1);
}
