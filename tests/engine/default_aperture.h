#pragma once

#include "picture.h"

// The aperture of the settings panel's default texts.
inline bokeh_params_t default_aperture()
{
    return read_bokeh_params(panel_texts{});
}
