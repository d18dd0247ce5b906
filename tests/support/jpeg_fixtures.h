#pragma once

#include "rgb8_image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// JPEG files of every kind other programs write, generated with libjpeg's own compress API;
// shared by the codec and robustness tests and the fuzzer's seed generator.

// A smooth width x height colour picture: red grows to the right, green downwards, blue along
// the diagonal. Smooth content keeps JPEG's loss small.
rgb8_image gradient_picture(int width, int height);

enum class colour { rgb, grey, plain_cmyk, adobe_cmyk, adobe_ycck };

// How libjpeg is told to write a file; zeros and empty members keep libjpeg's defaults.
struct encoding {
    colour kind = colour::rgb;
    bool progressive = false;
    bool arithmetic = false;
    int luma_h_sampling = 0;                             // of a colour file: 1 with 1 gives 4:4:4
    int luma_v_sampling = 0;
    unsigned restart_interval = 0;                       // in MCUs
    std::vector<std::vector<std::uint8_t>> app1_blocks{};  // written in order after the JFIF block
    std::vector<std::uint8_t> icc_profile{};               // split over as many APP2 blocks as it takes
};

// Samples per pixel of the colour model: 3, 1 or 4.
int components_of(colour kind);

// Encodes `samples` (interleaved, components_of(how.kind) per pixel) at quality 90.
// A libjpeg failure is a bug in the test and ends the program with libjpeg's message.
std::vector<std::uint8_t> libjpeg_file(const std::vector<std::uint8_t>& samples, int width, int height,
                                       const encoding& how = {});

// An APP1 payload "Exif\0\0" followed by a TIFF block in the given byte order whose IFD0, at
// `ifd_offset` (8 or more) from the TIFF header with zeros before it, holds the image width
// and length and then the orientation tag (SHORT, count 1), and no further IFD.
std::vector<std::uint8_t> exif_block(int orientation, bool big_endian, std::uint32_t ifd_offset = 8);

// The offset of the first marker FF `code` at or after `from`, or the size when there is none.
std::size_t marker_offset(const std::vector<std::uint8_t>& bytes, std::uint8_t code, std::size_t from = 2);

// The offset of the first frame header (SOF0, SOF1 or SOF2 marker), or the size when there is none.
std::size_t frame_header_offset(const std::vector<std::uint8_t>& bytes);

// The file with its frame header declaring another size, or another sample precision in bits.
std::vector<std::uint8_t> with_declared_size(std::vector<std::uint8_t> bytes, unsigned width, unsigned height);
std::vector<std::uint8_t> with_sample_precision(std::vector<std::uint8_t> bytes, int bits);

// Where the entropy-coded data of the first scan begins.
std::size_t scan_data_offset(const std::vector<std::uint8_t>& bytes);

// The first `count` bytes (at most the size), in a block of exactly that size.
std::vector<std::uint8_t> first_bytes(const std::vector<std::uint8_t>& bytes, std::size_t count);

// "JPEG error #N: WORDS", the codec's message for libjpeg's code N, WORDS libjpeg's text for it
// with the numbers `first` and `second` where it has any.
std::string jpeg_error_text(int code, int first = 0, int second = 0);

// What a file's header says of its coding: baseline or not, and the luma's sampling.
struct jpeg_coding {
    bool progressive;
    bool arithmetic;
    bool ycbcr;
    int luma_h_sampling;
    int luma_v_sampling;
    int chroma_h_sampling;
};
jpeg_coding jpeg_coding_of(const std::vector<std::uint8_t>& bytes);

// A file the codec must refuse, and its message; an empty message stands for any "JPEG error #N: WORDS".
struct damaged_file {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message;
};

// Every kind of damaged or foreign file: empty, other formats named .jpg, garbage, cut in the
// header, before the scan, in the scan and in a progressive scan, bad markers, impossible sizes.
std::vector<damaged_file> damaged_files();
