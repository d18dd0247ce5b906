#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// EXIF, XMP and IPTC on Exiv2, in memory: encoded files in, encoded files out, never a file on
// disk. Damaged metadata never stops an open or a save; nothing here throws for it, and nothing
// is printed: Exiv2's log is collected into these warnings instead.
//   "The EXIF metadata is damaged; what could not be read was left out." (XMP and IPTC likewise,
//   one warning for each kind): Exiv2 read around damage, or a member of a record held nothing
//   it could read.
//   "The metadata is damaged and was left out.": Exiv2 could not read a file's metadata at all.
//   "The metadata could not be written into the saved file and was left out.": the file comes
//   back as it was given.
//   "Part of the metadata could not be written into the saved file and was left out.": for
//   instance EXIF beyond the 64 KiB a JPEG's APP1 block holds, where Exiv2 drops the largest tags.
//   "The XMP metadata cannot be read; it is kept as it stands.": an XMP packet that Exiv2's
//   toolkit refuses (a property given twice, say) is kept verbatim and written so into JPEG and
//   PNG; "The XMP metadata cannot be read, and was left out of the TIFF file." for TIFF.
//
// The EXIF kept in a photo_metadata holds the photo's own tags only: camera, lens, exposure, date,
// GPS, maker notes and all the others. Tags that describe how the source file lays out its pixels
// (strips, tiles, compression, sample format and the like), the EXIF thumbnail (IFD1) and the
// other pictures of a TIFF (sub-IFDs) are left out, and so are the XMP, IPTC and ICC profile
// blocks a TIFF keeps among its tags: those travel in their own members and in photo::icc_profile.

// The EXIF, XMP and IPTC of an encoded file (JPEG, PNG, TIFF, HEIC/HEIF as far as Exiv2 0.27
// reads them) of `size` bytes at `data`, the resolution its EXIF gives and a JPEG's comment. A format Exiv2 does not know gives no metadata and no
// warning.
photo_metadata read_metadata(const std::uint8_t* data, std::size_t size, std::vector<std::string>& warnings);

// `file` (encoded JPEG, PNG or TIFF) with `metadata` written into it (a PNG's EXIF in an eXIf
// chunk before the picture data, as browsers and libvips read it) for a picture of `width` x
// `height` saved upright: Exif.Image.Orientation set to 1; Exif.Photo.PixelXDimension and
// PixelYDimension set to the size; Exif.Image.ImageWidth and ImageLength, and in the XMP
// exif:PixelXDimension, exif:PixelYDimension, tiff:ImageWidth and tiff:ImageLength set to the
// size and tiff:Orientation to 1 where present; the EXIF thumbnail dropped. The file's ICC profile
// and the tags of a TIFF's picture structure stay as they are; of each kind, what the file already
// holds is replaced by the record's, or kept when that member is empty; a JPEG gets the
// record's comment, and a packet Exiv2 cannot read is written as it stands. Whatever the record holds,
// the record's resolution, when it has one, goes into the EXIF resolution tags, and the file
// says it was processed: Exif.Image.Software "Marvane VERSION" and Exif.Image.DateTime
// the local time of the save, and in the XMP, where there is one, xmp:ModifyDate and
// xmp:MetadataDate that time with its offset from UTC. For pixels converted to sRGB (srgb_output)
// Exif.Photo.ColorSpace, and exif:ColorSpace where present, say sRGB (1). Damaged metadata is dropped with a
// warning; when nothing can be written the file comes back as it was given.
std::vector<std::uint8_t> with_metadata(std::vector<std::uint8_t> file, const photo_metadata& metadata, int width,
                                        int height, std::vector<std::string>& warnings);

// The EXIF (a TIFF structure) and the XMP packet that with_metadata would write for a picture of
// `width` x `height`, for an encoder that writes them itself (HEIF's); warnings as with_metadata
// gives them.
struct saved_metadata {
    std::vector<std::uint8_t> exif;
    std::string xmp;
};

// What with_metadata would write of `metadata`, as blocks.
saved_metadata metadata_to_save(const photo_metadata& metadata, int width, int height, std::vector<std::string>& warnings);

// The simple properties of the namespace `uri` in the XMP packet `packet`, by name without prefix
// ("Near" -> "0.5"), whatever prefix the packet gives the namespace. None when Exiv2 cannot read
// the packet; nothing is printed.
std::optional<std::map<std::string, std::string>> xmp_properties(const std::string& packet, const std::string& uri);
