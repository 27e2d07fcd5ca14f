#ifndef TCOLOR_H
#define TCOLOR_H

#include <QColor>
#include <QPalette>
#include <cstdint>

// A colour as the program stores it: blue, green and red from the high byte
// down ($00BBGGRR), or one of the two special values below.
using TColor = std::uint32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clCream = 0xF0FBFF;
inline constexpr TColor clWhite = 0xFFFFFF;
// No colour of its own: the toolkit's default for the control's kind.
inline constexpr TColor clDefault = 0x20000000;
// On a label: transparent.
inline constexpr TColor clNone = 0x1FFFFFFF;

// The colour to paint with: clDefault resolves to the palette's role.
QColor ColorToQColor(TColor color, const QPalette &palette, QPalette::ColorRole defaultRole);

#endif
