#pragma once

#include "aperture.h"

// Half the side of a square around the aperture's centre outside which bokeh_intensity
// provably returns exactly +0 without throwing, in whole pixels; -1 when no such square is known.
double bokeh_provable_reach(const bokeh_params_t* params);
