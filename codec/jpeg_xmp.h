#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The XMP of a JPEG file as Adobe stores it: the standard packet in one APP1 block, and the
// extended XMP, too large for one block, split over APP1 blocks that carry its GUID, its full
// length and each portion's offset. Reads only within the given bytes; nothing is printed.

// The payloads of the APP1 blocks of `size` bytes at `data`, in file order, up to the first
// scan; a block cut by the end of the bytes ends the list. Each span points into `data`.
std::vector<std::span<const std::uint8_t>> jpeg_app1_blocks(const std::uint8_t* data, std::size_t size);

// The packet of the first standard XMP block ("http://ns.adobe.com/xap/1.0/" and a zero byte);
// empty when there is none.
std::string standard_xmp(const std::vector<std::span<const std::uint8_t>>& blocks);

// The extended XMP whose GUID (32 hexadecimal digits, as the standard packet's
// xmpNote:HasExtendedXMP names it) is `guid`, joined from the portions of the
// "http://ns.adobe.com/xmp/extension/" blocks in any order. None when no block carries the GUID,
// or when its blocks disagree on the full length, overlap or leave part of it uncovered.
std::optional<std::string> extended_xmp(const std::vector<std::span<const std::uint8_t>>& blocks,
                                        const std::string& guid);
