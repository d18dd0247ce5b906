#pragma once

#include "photo_file.h"
#include "settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One photo's road through marvane-cli: read, blurred and encoded, with its progress.

// How far the photo is, 0 to 1.
using progress_report = std::function<void(double fraction)>;

// A stage has ended, named for --timings.
using stage_lap = std::function<void(const std::string& stage)>;

// What marvane-cli does to each photo.
struct photo_request {
    std::string input;                 // a file, or "-" for standard input
    picture_format format;             // of the result
    settings_texts texts;              // the settings in effect
    bool bits_given = false;           // the settings name the bits; else the photo's own are kept
    std::int32_t runs = 1;
};

// The encoded result of the request, with what had to be dropped added to `warnings`.
// Throws as picture_session's read, apply and encoded_result do.
std::vector<std::uint8_t> blurred_photo(const photo_request& request, const progress_report& progress,
                                        const stage_lap& lap, std::vector<std::string>& warnings);

// Every byte of standard input: file_error when it cannot be read or is over 4 GiB.
std::vector<std::uint8_t> standard_input_bytes();

// Writes all `bytes` to standard output: file_error when they cannot be written.
void write_standard_output(const std::vector<std::uint8_t>& bytes);
