#pragma once

#include "aperture.h"
#include "float_convolution.h"
#include "ppmimage.h"

#include <cstdint>
#include <vector>

// The square path's blur is circular: within the kernel's reach of the square's edges it
// brings light from the opposite edge. Where the shown picture reaches into that band (a
// landscape photo fills the square's width), the band is blurred instead as the picture
// extended by mirroring would be, and every pixel farther from the edges keeps its bits.

// One rectangle of the band in the square's coordinates, with its blurred samples (0..255).
struct edge_band_part {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::vector<std::int16_t> samples[3];  // red, green, blue; row-major over the rectangle
};

// The mended pixels of one run; empty when the shown window lies beyond the reach.
struct edge_band {
    std::vector<edge_band_part> parts;
};

// The band of the shown window [x0, x0 + w) x [y0, y0 + h) of the square `picture` (taken
// before the blur) for the aperture `params`: each pixel that the circular convolution reads
// across the square's edges, blurred by the tiled float convolution of the mirror-extended
// picture, truncated and clamped to 0..255 as ppm_from_planes returns samples. Empty when the
// aperture's reach cannot be proved or the kernel would reach half the square or more, where
// the circular kernel wraps onto itself. Errors of bokeh_intensity pass through; throws
// out_of_memory_error.
edge_band ppm_edge_band(const ppm_image_t* picture, const bokeh_params_t* params, std::int32_t x0, std::int32_t y0,
                        std::int32_t w, std::int32_t h);

// Writes the band into the blurred square picture it was taken for.
void ppm_put_edge_band(ppm_image_t* picture, const edge_band& band);
