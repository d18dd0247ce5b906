#pragma once

#include "photo.h"
#include "test_files.h"

#include <string>

// What the tests of the hosts' integrations share: a command's run, the pictures they blur and
// how two results are compared.

struct command_result {
    int exit_code;
    std::string errors;  // what it wrote to standard error
};

// Runs `command` in the shell, its standard error kept in a file of `folder`.
command_result run_command(const std::string& command, const scratch_folder& folder);

// Whether the shell finds `program`.
bool program_installed(const std::string& program);

// A 61 x 43 picture of dark gradients with a few lights, so that boosting and the aperture show.
pixel_buffer night_scene();

// A 61 x 43 grey ramp from black at the left to white at the right: a depth map or a mask.
pixel_buffer grey_ramp();

// `pixels` written as a PNG file of their bits at `path`, without profile or metadata.
void write_png(const std::string& path, const pixel_buffer& pixels);

// The largest difference of two pictures' colour samples (alpha left out), in 8-bit levels
// whatever their bits; 1e9 when their sizes differ.
double largest_colour_difference(const pixel_buffer& a, const pixel_buffer& b);
