#pragma once

#include <QFont>

// The forms' typeface: Tahoma at `pixel_height`, or where it is missing a narrow
// sans-serif of about its width, so that captions laid out for Tahoma still fit.
QFont form_font(int pixel_height, bool bold = false);
