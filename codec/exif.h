#pragma once

#include "photo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The EXIF orientation of a photo: how the stored picture must be turned to stand upright.
// 1 upright, 2 mirrored left-right, 3 turned 180 degrees, 4 mirrored top-bottom, 5 mirrored
// along the main diagonal, 6 to be turned 90 degrees clockwise, 7 mirrored along the other
// diagonal, 8 to be turned 90 degrees anticlockwise.

// The orientation tag of IFD0 in an APP1 block (`size` bytes at `data`, starting "Exif\0\0"),
// either byte order. 1 when the block is not EXIF, is damaged or truncated anywhere on the way
// to the tag, or gives a value outside 1..8. Reads only within the block.
int exif_orientation(const std::uint8_t* data, std::size_t size);

// The same for EXIF data without the APP1 signature: the TIFF block itself, starting "II" or
// "MM", as PNG's eXIf chunk holds it.
int exif_tiff_orientation(const std::uint8_t* data, std::size_t size);

// Turns `pixels` upright for `orientation`; 5 to 8 swap its width and height, 1 and values
// outside 2..8 leave it as it is. Mirroring works in place; turning by a quarter takes a
// second buffer of the picture's size for the time of the turn.
void turn_upright(pixel_buffer* pixels, int orientation);

// The same for one float per pixel, row-major (a depth map's values): 5 to 8 swap `width` and
// `height`.
void turn_upright(std::vector<float>* values, int* width, int* height, int orientation);
