#pragma once

#include "Unit1.h"
#include "UnitAbout.h"
#include "UnitBokehSettings.h"

// The program's three forms, created in order and connected: the main window, the
// settings panel at the left of its client area, and the hidden About box.
struct marvane_forms {
    explicit marvane_forms(file_dialogs dialogs = platform_file_dialogs());

    TMarvane Marvane;
    TBokehSettings BokehSettings;
    TFormAbout FormAbout;
};
