/*
 * Builds the main window first, as both other forms need it, then attaches them.
 */
#include "marvane_forms.h"

#include <utility>

marvane_forms::marvane_forms(file_dialogs dialogs)
    : Marvane(dialogs), BokehSettings(Marvane.panel_host(), Marvane.document(), std::move(dialogs)), FormAbout(&Marvane)
{
    Marvane.attach(BokehSettings, FormAbout);
}
