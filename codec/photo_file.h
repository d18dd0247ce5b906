#pragma once

#include "errors.h"
#include "photo.h"
#include "picture_limit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Photo files in every format Marvane reads and writes, told apart by their content when
// read and by the name's extension when saved.

// The formats Marvane opens and saves (HEIF as HEIC; AVIF, a HEIF of AV1 pictures, opens as heif).
enum class picture_format { jpeg, png, tiff, heif, avif, ppm };

// The format of `size` bytes at `data` by their magic number: JPEG FF D8 FF, the PNG signature,
// TIFF "II*\0" or "MM\0*" (or BigTIFF's "II+\0", "MM\0+"), an ISO "ftyp" box whose major or
// compatible brands name HEIF or AVIF, PPM "P6" and whitespace. None for anything else.
std::optional<picture_format> sniff_format(const std::uint8_t* data, std::size_t size);

// Every byte of the regular file at `path`. Throws file_error: "Cannot open file ..." from
// open_for_reading (safe_file.h), or "Cannot read file "PATH". REASON" when a read fails (the
// system's reason) or the file is over 4 GiB, more than any picture Marvane opens. Throws
// out_of_memory_error when the bytes do not fit in memory.
std::vector<std::uint8_t> read_file_bytes(const std::string& path);

// Decodes `size` bytes at `data` (read only, kept by the caller) in the format sniff_format
// finds: pixels upright, 8 bits or 16, RGB or RGBA (grey as RGB), with the embedded colour
// profile (dropped with a warning when lcms2 cannot use it: the picture is then sRGB), its
// metadata (metadata.h) and warnings for what was dropped. Content of no known
// format goes to the JPEG decoder, so that it is refused as "JPEG error #N". Throws
// picture_format_error with the format's message (jpeg.h, png_codec.h, tiff_codec.h,
// heif_codec.h, pnm.h), the size refusal of picture_limit.h for a header beyond `max_bytes`
// pixels before any picture memory is taken, or out_of_memory_error. Nothing is printed.
photo decode_photo(const std::uint8_t* data, std::size_t size, std::uint64_t max_bytes = MAX_PICTURE_BYTES);

// decode_photo on `bytes`, the content of the file at `path`; the name plays no part in the
// decoding, but a refusal names the file: picture_format_error "Cannot open file "PATH" as a
// photo. REASON" with decode_photo's message as the reason.
photo decode_photo_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// decode_photo_file on the bytes of read_file_bytes(path).
photo read_photo(const std::string& path);

// The format a file is saved in by its name's extension, in any case: .jpg and .jpeg, .png,
// .tif and .tiff, .heic and .heif, .avif, .ppm. None for any other name.
std::optional<picture_format> format_for_name(const std::string& path);

// How encode_photo writes: JPEG `quality` (1..100) with chroma subsampled 4:2:0 unless
// `chroma_444`; `bits` per sample, 8 or 16, where the format holds it.
struct save_options {
    int quality = 90;
    bool chroma_444 = false;
    int bits = 8;
    std::optional<print_resolution> resolution = std::nullopt;  // in the format's own field (JFIF, pHYs, TIFF tags)
};

// The bytes of a file of `format` holding `pixels` (any layout) with `icc_profile` embedded
// unless it is empty: JPEG (baseline colour, the profile in APP2 blocks), PNG (RGB or RGBA,
// iCCP), TIFF (RGB or RGBA with unassociated alpha, Deflate, the ICC tag), HEIC or AVIF (8 bits,
// HEVC or AV1 at the JPEG quality, heif_codec.h) or PPM (P6, without profile). 16-bit samples saved at 8 bits are rounded to the nearest; 8-bit samples saved at
// 16 are multiplied by 257. JPEG and PPM have no alpha: a picture with alpha is composited
// over white. Throws picture_format_error for an empty picture, 16 bits asked of JPEG, HEIC or AVIF,
// or what the format's library refuses. A profile the format
// cannot store is left out with a warning added to `warnings`, when given. Options outside their
// ranges, or pixels whose samples do not match their fields, break the contract.
std::vector<std::uint8_t> encode_photo(picture_format format, const pixel_buffer& pixels,
                                       const std::vector<std::uint8_t>& icc_profile, const save_options& options,
                                       std::vector<std::string>* warnings = nullptr);

// encode_photo with `metadata` written into the file, unless it is null, for a picture of the
// pixels' size: by with_metadata (metadata.h), or for HEIC and AVIF by the encoder itself; PPM takes
// none. Warnings as both give them.
std::vector<std::uint8_t> encode_photo_file(picture_format format, const pixel_buffer& pixels,
                                            const std::vector<std::uint8_t>& icc_profile, const save_options& options,
                                            const photo_metadata* metadata, std::vector<std::string>& warnings);
