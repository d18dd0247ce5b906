#include "marvane_forms.h"

#include <utility>

marvane_forms::marvane_forms(file_dialogs dialogs)
    : Marvane(std::move(dialogs)), BokehSettings(Marvane.panel_host(), Marvane.document()), FormAbout(&Marvane)
{
    Marvane.attach(BokehSettings, FormAbout);
}
