#pragma once

#include "settings.h"

#include <optional>
#include <string>

// The range a spin control steps a numeric setting over, and its step. Typed texts may lie
// anywhere the setting's rule allows; the range is only where stepping goes.
struct setting_steps {
    double lowest;
    double highest;
    double step;
};

// The steps of a numeric setting; nothing for flags and lists.
std::optional<setting_steps> steps_of(setting id);

// The text `count` steps up (down when negative) from `text`, on the step's grid and written
// with the step's decimals: from the default when `text` is no number, and kept within the
// range when it starts inside it. Requires a setting with steps.
std::string stepped_text(setting id, const std::string& text, int count);
