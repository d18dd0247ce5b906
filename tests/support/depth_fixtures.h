#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Photos that carry depth maps in Google's GDepth XMP, as phones write them: the standard XMP
// packet with GDepth:Format, Near, Far, Mime and xmpNote:HasExtendedXMP, and the extended XMP
// holding GDepth:Data, split over APP1 extension blocks. Made with libjpeg; the depth pictures
// are made by the caller (libpng_file, libjpeg_file).

// The lowercase hexadecimal MD5 digest of `bytes` (RFC 1321).
std::string md5_hex(const std::string& bytes);

// `bytes` in base64 (RFC 4648), with padding, on one line.
std::string base64_text(const std::vector<std::uint8_t>& bytes);

// What the GDepth blocks say; an empty text leaves that property out.
struct gdepth_encoding {
    std::string format = "RangeInverse";
    std::string near = "0.5";
    std::string far = "4";
    std::string mime = "image/png";
    std::string data{};         // GDepth:Data as written; empty: the depth picture in base64
    int orientation = 1;        // the photo's EXIF orientation, in an EXIF block of its own
    int extension_blocks = 2;   // the extended XMP's portions, written last first
};

// The APP1 payloads of such a photo, in the order they are written: the EXIF block, the standard
// XMP block, then the extended XMP's blocks. The GUID is the MD5 digest of the extended XMP in
// uppercase, as Adobe's writers give it.
std::vector<std::vector<std::uint8_t>> gdepth_blocks(const std::vector<std::uint8_t>& depth_picture,
                                                     const gdepth_encoding& how = {});

// A grey 8-bit PNG whose sample at column x is 4 x (x below 64), on every row: d = 4 x / 255.
std::vector<std::uint8_t> depth_ramp_png(int width, int height);

// A 64 x 48 colour JPEG photo with `blocks` as its APP1 blocks, in order.
std::vector<std::uint8_t> photo_with_blocks(const std::vector<std::vector<std::uint8_t>>& blocks);

// The standard XMP block's signature and the extension blocks', each with its zero byte.
inline const std::string standard_xmp_signature("http://ns.adobe.com/xap/1.0/\0", 29);
inline const std::string extension_signature("http://ns.adobe.com/xmp/extension/\0", 35);
