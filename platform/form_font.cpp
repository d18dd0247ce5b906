/*
 * Lists the families in order of preference, so Qt takes the second where the first is missing;
 * sizing in pixels keeps the height independent of the screen's DPI.
 */
#include "form_font.h"

#include <QStringList>

QFont form_font(int pixel_height, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixel_height);
    font.setBold(bold);
    return font;
}
