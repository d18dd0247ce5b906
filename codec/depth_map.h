#pragma once

#include "picture_limit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Depth maps, read from a grey picture file or from what a photo's own file carries. The blur
// radius is linear in the values, so they are disparity-like: d = (1/z - 1/far) / (1/near - 1/far)
// for a distance z between the map's nearest and farthest distances.

// A depth map: width x height values in 0..1, row-major from the top row, 1 = nearest.
struct depth_map {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    double near = 0.0;  // the distance of d = 1 and of d = 0, metres, where the file says; 0 where not
    double far = 0.0;
};

// The depth map of a grey picture in any format decode_photo reads (PNG, TIFF, JPEG, ... of
// 8 or 16 bits), `size` bytes at `data`: lighter is nearer, each value the sample over the
// largest sample of its bit depth. Its orientation tag turns it upright, as for a photo; its
// colour profile and alpha play no part. A pixel whose red, green and blue differ by coding noise
// only (16 levels of 255 at most) gives their mean. Throws picture_format_error for empty bytes,
// for a picture whose red, green and blue differ by more anywhere, and for what decode_photo refuses (with its
// message, the size refusal of picture_limit.h beyond `max_bytes` bytes included); throws
// out_of_memory_error.
depth_map decode_depth_map(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes = MAX_PICTURE_BYTES);

// decode_depth_map on the bytes of the file at `path`, read for the use `role` names (a mask is
// read as a depth map too). Throws file_error as read_file_bytes does, picture_format_error
// "Cannot use file "PATH" as a ROLE. REASON" with decode_depth_map's message as the reason, or
// out_of_memory_error.
depth_map read_depth_map(const std::string& path, const std::string& role = "depth map");

// A depth map that a photo's file carries, found and checked against the photo but still coded,
// so that only a run that uses it decodes it.
struct embedded_depth {
    bool heif = false;                       // a HEIF depth image, else Google's GDepth
    std::vector<std::uint8_t> coded;         // GDepth: the depth picture's file (PNG or JPEG); HEIF: the photo's file
    int width = 0;                           // as the coded picture declares it, before any turn
    int height = 0;
    std::uint64_t max_bytes = MAX_PICTURE_BYTES;  // the most its decoding may take
    bool range_inverse = true;               // GDepth:Format RangeInverse, else RangeLinear
    double near = 0;                         // GDepth:Near and GDepth:Far
    double far = 0;
    int orientation = 1;                     // GDepth: the photo's EXIF orientation
};

// The depth map that the photo file of `size` bytes at `data` carries, read up to the coded
// picture's header and left coded, or none when it carries none:
//   a JPEG's GDepth XMP (Google's depth format): GDepth:Format RangeInverse or RangeLinear,
//   GDepth:Near and GDepth:Far (0 < Near < Far), GDepth:Mime image/png or image/jpeg and
//   GDepth:Data, the picture in base64, in the standard packet or the extended XMP; turned by
//   the photo's EXIF orientation;
//   a HEIF file's depth image of the primary image, its samples read as its depth representation
//   info says (none: as uniform disparity), turned by the primary's rotation and mirroring.
// A map that cannot be used gives none and a warning that says why, never an exception; so does
// one whose header (and for HEIF its coded picture) says it would take more than `max_bytes` (six
// bytes a pixel). A HEIF map of uniform Z without both distances, or of nonuniform disparity, or
// described by no information, gives the map and a warning that says how its values are taken.
std::shared_ptr<const embedded_depth> find_embedded_depth(const std::uint8_t* data, std::size_t size,
                                                          std::vector<std::string>& warnings,
                                                          std::uint64_t max_bytes = MAX_PICTURE_BYTES);

// The map of `found` decoded, upright as the photo is, with its distances: GDepth's Near and
// Far, or the nearest and farthest of a HEIF map of uniform Z or inverse Z. Throws picture_format_error "The photo's
// depth map cannot be used: REASON." for coded data that does not decode or a colour picture;
// out_of_memory_error.
depth_map decode_embedded_depth(const embedded_depth& found);

// The memory the depth map of a photo of `width` x `height` pixels may take as it is decoded:
// that of a 16-bit RGB picture of four times the photo's pixels (twice each side) or of 2^20
// pixels, whichever is more, within MAX_PICTURE_BYTES. A map far larger than its photo is no map
// of it, and would only take the memory.
std::uint64_t embedded_depth_budget(int width, int height);
