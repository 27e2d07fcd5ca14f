/*
 * Paints the bulb in layers from back to front, each step covering part of the one before. All
 * coordinates are grid units; a single painter scale maps them to pixels, so the steps never deal
 * with the real size. What does vary with size is the outline width, from which the other line
 * widths are derived, and whether rays and filament are drawn at all.
 */
#include "lamppainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Grid = 256.0;
const QPointF BulbCentre(128.0, 96.0);
constexpr double BulbRadius = 62.0;

const QColor Outline(0x3a, 0x2a, 0x10);
const QColor GlowColor(0xff, 0xd8, 0x50);

// Globe and neck are united into one contour; stroked separately they would show a seam across the
// glass.
QPainterPath glassShape()
{
    QPainterPath globe;
    globe.addEllipse(BulbCentre, BulbRadius, BulbRadius);

    QPainterPath neck;
    neck.moveTo(78, 130);
    neck.lineTo(178, 130);
    neck.cubicTo(172, 150, 162, 160, 160, 180);
    neck.lineTo(96, 180);
    neck.cubicTo(94, 160, 84, 150, 78, 130);
    neck.closeSubpath();

    return globe.united(neck).simplified();
}

} // namespace

QImage LampPainter::paint(int size) const
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const double scale = size / Grid;
    // Keeps the outline at least 1.2 pixels wide. At size 16 the scale is 0.0625, so it becomes
    // 19.2 units; at 256 the minimum of 8 units applies.
    const double outline = std::max(8.0, 1.2 / scale);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    // The base comes last because it hides the lower end of the neck and of the filament wires.
    paintGlow(painter);
    if (size >= 48)
        paintRays(painter, outline);
    paintGlass(painter, outline);
    if (size >= 24)
        paintFilament(painter, outline);
    paintBase(painter, outline);
    painter.end();

    // Painting is done in premultiplied alpha, which QPainter handles best; the caller gets plain
    // alpha.
    return image.convertToFormat(QImage::Format_ARGB32);
}

void LampPainter::paintGlow(QPainter &painter) const
{
    // The glow is wider than the space above the bulb, 96 - 118 = -22, so the image edge cuts it
    // off at the top.
    QRadialGradient glow(BulbCentre, 118.0);
    QColor color = GlowColor;
    color.setAlpha(150);
    glow.setColorAt(0.0, color);
    color.setAlpha(70);
    glow.setColorAt(0.6, color);
    color.setAlpha(0);
    glow.setColorAt(1.0, color);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(BulbCentre, 118.0, 118.0);
}

void LampPainter::paintRays(QPainter &painter, double outline) const
{
    painter.setPen(QPen(QColor(0xf0, 0xa0, 0x20), outline * 1.2, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 7; ++i) {
        // Runs from pi to 2 pi in steps of 30 degrees. As y grows downwards, this is the upper
        // half circle, and i = 3 points straight up.
        const double angle = std::numbers::pi * (1.0 + i / 6.0);
        const QPointF direction(std::cos(angle), std::sin(angle));
        // Each ray spans 76 to 96 units from the centre, so the middle one ends exactly at the top
        // of the grid.
        painter.drawLine(BulbCentre + direction * (BulbRadius + 14.0),
                         BulbCentre + direction * (BulbRadius + 34.0));
    }
}

void LampPainter::paintGlass(QPainter &painter, double outline) const
{
    // The bright centre is moved up and left to (108, 72), on the same side as the shine.
    QRadialGradient fill(BulbCentre - QPointF(20, 24), BulbRadius * 1.5);
    fill.setColorAt(0.0, QColor(0xff, 0xfd, 0xe8));
    fill.setColorAt(0.45, QColor(0xff, 0xec, 0x90));
    fill.setColorAt(1.0, QColor(0xf2, 0xb8, 0x30));
    painter.setPen(QPen(Outline, outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawPath(glassShape());

    // Shine on the upper left of the glass.
    painter.setPen(QPen(QColor(255, 255, 255, 200), outline * 1.1, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const QRectF shine(BulbCentre.x() - 44, BulbCentre.y() - 44, 88, 88);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: this one
    // runs from 110 to 160 degrees.
    painter.drawArc(shine, 110 * 16, 50 * 16);
}

void LampPainter::paintFilament(QPainter &painter, double outline) const
{
    const QColor wire(0x8a, 0x5a, 0x20);
    painter.setPen(QPen(wire, outline * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(112, 176), QPointF(108, 112));
    painter.drawLine(QPointF(144, 176), QPointF(148, 112));

    QPainterPath coil;
    coil.moveTo(108, 112);
    for (int i = 0; i < 5; ++i) {
        // Five arches of 8 units lead from 108 to 148, exactly between the upper ends of the two
        // wires.
        const double x = 108 + i * 8;
        coil.cubicTo(x + 2, 96, x + 8, 96, x + 8, 112);
    }
    painter.setPen(
        QPen(QColor(0xe0, 0x60, 0x10), outline * 0.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(coil);
}

void LampPainter::paintBase(QPainter &painter, double outline) const
{
    QLinearGradient metal(96, 0, 160, 0);
    metal.setColorAt(0.0, QColor(0x80, 0x84, 0x8c));
    metal.setColorAt(0.35, QColor(0xe4, 0xe6, 0xea));
    metal.setColorAt(1.0, QColor(0x70, 0x74, 0x7c));

    painter.setPen(QPen(Outline, outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(metal);
    painter.drawRoundedRect(QRectF(94, 178, 68, 46), 10, 10);

    // Screw thread.
    painter.setPen(QPen(Outline, outline * 0.7, Qt::SolidLine, Qt::RoundCap));
    for (double y : {194.0, 208.0})
        painter.drawLine(QPointF(98, y), QPointF(158, y + 4));

    // Contact at the tip.
    QPainterPath tip;
    // Starts at the lower edge of the base, 178 + 46 = 224; change both together.
    tip.moveTo(110, 224);
    tip.lineTo(146, 224);
    tip.quadTo(142, 242, 128, 242);
    tip.quadTo(114, 242, 110, 224);
    tip.closeSubpath();
    painter.setPen(QPen(Outline, outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0x4a, 0x40, 0x30));
    painter.drawPath(tip);
}
