#pragma once

// The aperture's twelve parameters, built from the settings panel's texts.
struct bokeh_params_t {
    double radius = 0.0;                  // pixels of the working image
    double aspect_ratio = 0.0;            // stretch along the turned horizontal axis
    double aspect_angle_deg = 0.0;        // turn of the stretch, degrees
    double edge_intensity = 0.0;          // disk profile at the rim
    double center_intensity = 0.0;        // disk profile at the centre
    double gamma = 0.0;                   // exponent of the disk profile
    double dimple_edge_intensity = 0.0;   // dimple profile at the rim
    double dimple_center_intensity = 0.0; // dimple profile at the centre
    double dimple_gamma = 0.0;            // exponent of the dimple profile
    double num_blades = 0.0;              // 1.01 or less: no blades
    double blade_curvature = 0.0;         // 0 straight sides, 1 the circle
    double blade_angle_deg = 0.0;         // turn of the blade polygon, degrees
};

// Aperture intensity at offset (x, y) from its centre (x right, y down); 0 outside,
// never negative. Throws imaging_error when the aperture cannot be evaluated (a zero
// radius or boundary distance, an aspect ratio of 0 or below, a value that overflows to
// infinity such as a power with too large a gamma or 0 to a negative power).
double bokeh_intensity(const bokeh_params_t* params, double x, double y);
