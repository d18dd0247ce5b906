#pragma once

#include "settings.h"

// The aperture of the settings' defaults, as the panel starts.
inline bokeh_params_t default_aperture()
{
    return read_bokeh_params(settings_texts{});
}
