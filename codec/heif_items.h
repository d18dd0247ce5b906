#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The items of a HEIF file as its meta box describes them, read here without libheif so that
// what libheif is asked to decode can be checked first: every number is taken as hostile, every
// read stays within the file's bytes, and what does not fit is left out.

// A box's type and its contents [begin, end), after the header, as offsets in the file.
struct heif_box {
    std::uint32_t type = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// An item's id and its type ("hvc1", "av01", "grid", "iovl", "iden", ...).
struct heif_item {
    std::uint32_t id = 0;
    std::uint32_t type = 0;
};

// A reference of one type ("dimg", "auxl", ...) from an item to others, in the file's order.
struct heif_reference {
    std::uint32_t type = 0;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// Where an item's data lies: extents of the file (`in_idat` false) or of the idat box, each an
// offset and a length (0: to the end); the base offset is added in.
struct heif_location {
    std::uint32_t item = 0;
    bool in_idat = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
};

// What the meta box says, with the bytes it was read from (kept by the caller).
struct heif_structure {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::vector<heif_item> items;
    std::vector<heif_box> properties;                                 // ipco's boxes, numbered from 1
    std::vector<std::pair<std::uint32_t, std::uint32_t>> associations;  // item, property number, as ipma lists them
    std::vector<heif_reference> references;
    std::vector<heif_location> locations;
    std::optional<heif_box> idat;
};

// The structure of the `size` bytes at `data`; empty parts for what the file lacks or damages.
heif_structure read_heif_structure(const std::uint8_t* data, std::size_t size);

// The rotation and mirroring of `item` as libheif 1.15 applies them (its irot and imir boxes, in
// the order ipma lists them), as an EXIF orientation; libheif reports them to no one.
int item_orientation(const heif_structure& file, std::uint32_t item);

// Checks, before libheif decodes `item`, that what it would decode stays within what the file
// declares: the coded size of every picture in it (HEVC's sequence parameter sets, in hvcC and in
// the item's data; AV1's sequence headers, in av1C and in the data) agrees with its ispe box but
// for the padding of coding blocks, and its canvas (a grid's, an overlay's) with the ispe of the
// derived item; a grid's tiles reach less than a tile beyond its canvas; and every picture
// decoded for it (its tiles, the pictures it derives from, its alpha image), at
// `bytes_per_pixel`, takes at most `max_bytes`, all of them together at most twice that. Pictures
// derived from themselves or nested more than 8 deep, more than 2^18 of them, an item located
// twice and data adding up to more than the file are refused too. Throws picture_format_error
// "HEIF error: TEXT" for a disagreement, or the size refusal of picture_limit.h for a picture
// over the budget.
void check_decoded_sizes(const heif_structure& file, std::uint32_t item, std::uint64_t bytes_per_pixel,
                         std::uint64_t max_bytes);
