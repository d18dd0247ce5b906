#pragma once

#include "settings.h"

#include <span>
#include <string_view>

// A named look: the settings it changes, worded as a settings file words them.
struct preset {
    const char* name;
    const char* settings;
};

// The built-in presets, in the order a menu lists them: the apertures of the gallery.
std::span<const preset> builtin_presets();

// The built-in preset called `name` (as the menu writes it, in any case): settings_error naming
// the presets when there is none.
const preset& preset_named(std::string_view name);

// `current` changed to `look`: every setting the preset names takes its value, every other
// its default, except the FFT size, the Focus group's settings and, unless the preset names
// it, the radius, which belong to the picture rather than to the look.
settings_texts with_preset(const settings_texts& current, const preset& look);
