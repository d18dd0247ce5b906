#pragma once

#include "settings.h"

#include <optional>
#include <string>

// The range a spin control steps a numeric setting over, and its step: the row's range (typed
// texts may lie anywhere the setting's rule allows); nothing for flags, lists and texts. The
// one place the panel asks for each entry's arrows, steps and their tooltip.
const std::optional<setting_range>& steps_of(setting id);

// The text `count` steps up (down when negative) from `text`, on the step's grid and written
// with the step's decimals: from the default when `text` is no number, and kept within the
// range when it starts inside it. Requires a setting with steps.
std::string stepped_text(setting id, const std::string& text, int count);
