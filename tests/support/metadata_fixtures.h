#pragma once

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Metadata as Exiv2, the independent reader, finds it in a file: what other programs find.

// A file's metadata and colour profile as Exiv2 reads them.
struct exiv2_view {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::vector<std::uint8_t> icc_profile;
};

// Exiv2's image of `bytes`, read where they are: they must outlive the image.
std::unique_ptr<Exiv2::Image> exiv2_image(const std::vector<std::uint8_t>& bytes);

// The bytes an Exiv2 image's io holds, after writeMetadata.
std::vector<std::uint8_t> exiv2_bytes_of(Exiv2::BasicIo& io);

exiv2_view exiv2_read(const std::vector<std::uint8_t>& bytes);

// A tag's value as text, "<none>" when the file lacks it.
std::string exif_value(const exiv2_view& view, const char* key);
std::string xmp_value(const exiv2_view& view, const char* key);
std::string iptc_value(const exiv2_view& view, const char* key);

// Whether the EXIF holds a thumbnail (IFD1).
bool has_thumbnail(const exiv2_view& view);

// A camera's photo: a 64 x 48 JPEG to be turned by Orientation 6, with the camera's EXIF in the
// given byte order and a thumbnail, XMP that repeats the orientation and size, IPTC, and the
// colour profile when one is given.
std::vector<std::uint8_t> camera_jpeg(Exiv2::ByteOrder order = Exiv2::littleEndian,
                                      const std::vector<std::uint8_t>& icc_profile = {});

// Checks what a photographer expects of every saved copy of camera_jpeg, saved upright at
// `width` x `height` (48 x 64 when the picture keeps its size).
void expect_photo_metadata_kept(const exiv2_view& saved, const std::string& what, int width = 48, int height = 64);
