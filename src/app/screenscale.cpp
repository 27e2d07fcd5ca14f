/*
 * Has Qt apply fractional desktop scales unrounded.
 */
#include "app/screenscale.h"

#include <QGuiApplication>

namespace ScreenScale {

void FollowDesktop()
{
    // Must precede the QGuiApplication object's construction; 1.5 then stays 1.5.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

} // namespace ScreenScale
