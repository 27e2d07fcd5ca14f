/*
 * Turns a stored colour into the toolkit's, testing the special values before splitting bytes.
 */
#include "controls/tcolor.h"

QColor ColorToQColor(TColor color, const QPalette &palette, QPalette::ColorRole defaultRole)
{
    if (color == clDefault)
        return palette.color(defaultRole);
    if (color == clNone)
        return Qt::transparent;
    // clCream, 0xF0FBFF, gives red 255, green 251, blue 240.
    return QColor(int(color & 0xFF), int(color >> 8 & 0xFF), int(color >> 16 & 0xFF));
}
