/*
 * Paints a lake scene from a palette in two stages. Everything above the horizon goes into a
 * separate backdrop, which is copied to the top of the image and then mirrored row by row into the
 * water; glitter, shore and figures are painted over that. Positions and heights follow the
 * composition size, while loops and fills run to the real image size, so a larger image shows more
 * of the scene at the same scale. Random details come from generators with fixed seeds, passed
 * from step to step, so the order of the steps and the number of draws are part of the result.
 */
#include "scenepainter.h"
#include "random.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

constexpr double ReferenceWidth = 166.0;
constexpr std::uint64_t Seed = 0x5ee1a4e;

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// Blends from a at t = 0 to b at t = 1. The clamp lets callers pass values beyond the ends; the
// alpha of both colours is dropped.
QColor mix(const QColor &a, const QColor &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// A smooth hump: 1 at the centre, about 0.37 at one width away, and close to 0 beyond two widths.
double bump(double x, double centre, double width)
{
    const double d = (x - centre) / width;
    return std::exp(-d * d);
}

} // namespace

ScenePainter::ScenePainter(const ScenePalette &palette, QSize composition)
    : m_palette(palette), m_composition(composition)
{
}

QImage ScenePainter::paint(QSize imageSize) const
{
    const QImage backdrop = paintBackdrop(imageSize);

    QImage image(imageSize, QImage::Format_RGB32);
    image.fill(m_palette.waterBottom);
    {
        // The block ends this painter before paintWater writes to the pixels directly.
        QPainter painter(&image);
        painter.drawImage(0, 0, backdrop);
    }
    paintWater(image, backdrop);

    // Glitter and shore share this generator, so one more draw in the glitter moves every tuft,
    // stone and reed.
    Random random(Seed);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintGlitter(painter, imageSize, random);
    paintShore(painter, imageSize, random);
    paintFigures(painter);
    return image;
}

// Sky, light and hills down to the horizon; the water mirrors this image.
QImage ScenePainter::paintBackdrop(QSize size) const
{
    // Rounded up so that the backdrop reaches the horizon: a composition 189 high has it at 90.72,
    // which gives 91 rows.
    const QSize backdropSize(size.width(), int(std::ceil(horizon())));
    QImage backdrop(backdropSize, QImage::Format_RGB32);
    // A seed of its own keeps changes in the sky from moving details in the foreground.
    Random random(Seed + 1);

    QPainter painter(&backdrop);
    painter.setRenderHint(QPainter::Antialiasing);
    // The new image holds undefined pixels, so the sky has to come first and fill all of it.
    paintSky(painter, backdropSize);
    paintStars(painter, backdropSize, random);
    paintClouds(painter, backdropSize, random);
    paintLight(painter);
    paintHills(painter, backdropSize);
    paintTreeLine(painter, backdropSize, random);
    return backdrop;
}

void ScenePainter::paintSky(QPainter &painter, QSize size) const
{
    QLinearGradient gradient(0, 0, 0, horizon());
    gradient.setColorAt(0.0, m_palette.skyTop);
    gradient.setColorAt(0.55, m_palette.skyMiddle);
    gradient.setColorAt(1.0, m_palette.skyHorizon);
    painter.fillRect(QRect(QPoint(0, 0), size), gradient);
}

void ScenePainter::paintStars(QPainter &painter, QSize size, Random &random) const
{
    const double area = double(size.width()) * size.height();
    const double reference = double(m_composition.width()) * horizon();
    // Keeps the density of the stars constant. With a 165 x 191 composition and a backdrop of 240
    // x 92, a count of 100 becomes 145.
    const int count = int(m_palette.starCount * area / reference);

    painter.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // Multiplying two draws crowds the stars towards the top and keeps them in the upper 80
        // percent of the sky.
        const double y = random.uniform(0.0, 0.8) * random.uniform(0.3, 1.0) * horizon();
        const QPointF centre(random.uniform(0.0, size.width()), y);
        const double brightness = random.uniform(0.25, 1.0);
        // Brightness is drawn from 0.25 to 1, so about one star in five gets the larger radius.
        const double radius = unit() * (brightness > 0.85 ? 0.9 : 0.55);
        const QColor color = mix(m_palette.skyMiddle, m_palette.lightColor, brightness);
        // Stars fade towards the horizon: at 0.8 of the way down the alpha is 255 * 0.52, about
        // 132.
        painter.setBrush(withAlpha(color, int(255 * (1.0 - y / horizon() * 0.6))));
        painter.drawEllipse(centre, radius, radius);
    }
}

void ScenePainter::paintClouds(QPainter &painter, QSize size, Random &random) const
{
    const int count = 3 + size.width() / 50;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // Centres may lie a tenth of the width outside, so that some clouds are cut by the edge.
        const QPointF centre(random.uniform(-0.1, 1.1) * size.width(),
                             random.uniform(0.12, 0.8) * horizon());
        const double width = unit() * random.uniform(25.0, 55.0);
        const double height = unit() * random.uniform(1.5, 3.5);

        // The gradient is a unit circle; the scale below stretches circle and gradient alike into
        // a flat, soft-edged streak.
        QRadialGradient gradient(QPointF(0, 0), 1.0);
        gradient.setColorAt(0.0, withAlpha(m_palette.cloud, int(random.uniform(90, 150))));
        gradient.setColorAt(1.0, withAlpha(m_palette.cloud, 0));

        painter.save();
        painter.translate(centre);
        painter.scale(width, height);
        painter.setBrush(gradient);
        painter.drawEllipse(QPointF(0, 0), 1.0, 1.0);
        painter.restore();
    }
}

void ScenePainter::paintLight(QPainter &painter) const
{
    // The palette gives the position as fractions of the composition, so a larger image does not
    // move the light.
    const QPointF centre(m_palette.lightPosition.x() * m_composition.width(),
                         m_palette.lightPosition.y() * m_composition.height());
    const double radius = m_palette.lightRadius * m_composition.width();
    const double glowRadius = radius * (m_palette.light == ScenePalette::Light::Sun ? 6.0 : 4.5);

    QRadialGradient glow(centre, glowRadius);
    glow.setColorAt(0.0, withAlpha(m_palette.glowColor, 230));
    glow.setColorAt(0.2, withAlpha(m_palette.glowColor, 140));
    glow.setColorAt(0.5, withAlpha(m_palette.glowColor, 45));
    glow.setColorAt(1.0, withAlpha(m_palette.glowColor, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, glowRadius, glowRadius);

    // The disc is brightest a little up and left of its centre, which makes it look round.
    QRadialGradient disc(centre - QPointF(radius * 0.3, radius * 0.3), radius * 1.3);
    disc.setColorAt(0.0, m_palette.lightColor.lighter(108));
    disc.setColorAt(1.0, mix(m_palette.lightColor, m_palette.glowColor, 0.35));
    painter.setBrush(disc);
    painter.drawEllipse(centre, radius, radius);

    if (m_palette.light != ScenePalette::Light::Moon)
        return;

    // A few darker seas on the moon's face.
    painter.setBrush(withAlpha(m_palette.glowColor.darker(150), 55));
    painter.drawEllipse(centre + QPointF(-0.30, -0.20) * radius, 0.32 * radius, 0.26 * radius);
    painter.drawEllipse(centre + QPointF(0.25, 0.05) * radius, 0.26 * radius, 0.34 * radius);
    painter.drawEllipse(centre + QPointF(-0.05, 0.45) * radius, 0.22 * radius, 0.16 * radius);
}

// Returns the y of the ridge at x by adding up humps and two fine waves, all as fractions of the
// composition height. The waves together reach at most 0.010, less than the constant 0.012, so the
// ridge stays above the horizon. The hump at 1.35 lies beyond the composition and shapes the hills
// of wider images, such as 240 / 165 = 1.45.
double ScenePainter::hillTop(double x) const
{
    const double u = x / m_composition.width();
    const double height = 0.085 * bump(u, 0.12, 0.24) + 0.045 * bump(u, 0.42, 0.12) +
                          0.055 * bump(u, 0.95, 0.22) + 0.030 * bump(u, 1.35, 0.25) +
                          0.006 * std::sin(u * 37.0) + 0.004 * std::sin(u * 71.0 + 1.3) + 0.012;
    return horizon() - height * m_composition.height();
}

void ScenePainter::paintHills(QPainter &painter, QSize size) const
{
    QPainterPath ridge;
    // The outline starts and ends one pixel below the horizon, so no sky shows through under the
    // hills.
    ridge.moveTo(0, horizon() + 1);
    for (double x = 0; x <= size.width() + 1.0; x += 1.0)
        ridge.lineTo(x, hillTop(x));
    ridge.lineTo(size.width() + 1.0, horizon() + 1);
    ridge.closeSubpath();

    QLinearGradient gradient(0, horizon() - 0.1 * m_composition.height(), 0, horizon());
    gradient.setColorAt(0.0, m_palette.farHills);
    gradient.setColorAt(1.0, mix(m_palette.farHills, m_palette.treeLine, 0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(ridge);
}

void ScenePainter::paintTreeLine(QPainter &painter, QSize size, Random &random) const
{
    const double base = horizon();
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_palette.treeLine);
    // A solid strip behind the single trees closes the gaps between them.
    painter.drawRect(QRectF(0, base - 1.6 * unit(), size.width(), 2.0 * unit()));

    double x = -2.0;
    while (x < size.width() + 2.0) {
        const double u = x / m_composition.width();
        // Ranges from 0.25 to 1: the trees are tallest near the two sides and low in the middle.
        const double forest = 0.25 + 0.75 * std::max(bump(u, 0.1, 0.3), bump(u, 0.95, 0.25));
        const double height = unit() * random.uniform(2.0, 7.5) * forest;
        const double halfWidth = unit() * random.uniform(1.0, 2.0) * (0.6 + 0.4 * forest);
        QPolygonF tree;
        tree << QPointF(x - halfWidth, base) << QPointF(x, base - height)
             << QPointF(x + halfWidth, base);
        painter.drawPolygon(tree);
        x += unit() * random.uniform(1.2, 3.0);
    }
}

QColor ScenePainter::waterColor(double y, double bottom) const
{
    // Below the given bottom the value passes 1 and mix() holds it at the bottom colour.
    return mix(m_palette.waterTop, m_palette.waterBottom, (y - horizon()) / (bottom - horizon()));
}

// Mirrors the backdrop into the lake, each row nudged sideways by a ripple
// so the reflection breaks up into horizontal streaks.
void ScenePainter::paintWater(QImage &image, const QImage &backdrop) const
{
    Random random(Seed + 2);
    const int top = backdrop.height();
    // Depth of the lake at the left edge, about 54 pixels for a composition 189 high. The lower
    // limit of 1 prevents a division by zero.
    const double depth = std::max(1.0, shoreLine(0) - horizon());
    const double bottom = horizon() + depth * 1.3;

    for (int y = top; y < image.height(); ++y) {
        const double d = y - horizon();
        const double t = std::min(1.0, d / depth);
        // The row as far above the horizon as y is below it: with the horizon at 90.72, y = 100
        // reads row 81. In tall images the mirrored row would fall above the sky, so the top row
        // is repeated.
        const int sourceRow = std::clamp(int(horizon() - d), 0, top - 1);
        // The sideways swing grows from 0.4 units at the horizon to 3.2 near the shore, as waves
        // look larger close by.
        const double swing = unit() * (0.4 + 2.8 * t);
        const int shift = int(std::lround(swing * std::sin(d * 1.7 + random.uniform(0.0, 1.2)) +
                                          random.uniform(-1.0, 1.0) * unit() * t));
        // The reflection weakens towards the viewer, down to 55 percent of its strength at the
        // shore.
        const double keep = m_palette.reflectionStrength * (1.0 - 0.45 * t);
        const QColor water = waterColor(y, bottom);

        // Reading rows as QRgb relies on both images being Format_RGB32, with four bytes per
        // pixel.
        const auto *source = reinterpret_cast<const QRgb *>(backdrop.constScanLine(sourceRow));
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A shift past the side repeats the edge pixel instead of reading outside the row.
            const int sx = std::clamp(x + shift, 0, backdrop.width() - 1);
            target[x] = mix(water, QColor(source[sx]), keep).rgb();
        }
    }
}

void ScenePainter::paintGlitter(QPainter &painter, QSize size, Random &random) const
{
    const double depth = shoreLine(0) - horizon();
    const double lightX = m_palette.lightPosition.x() * m_composition.width();

    // Faint ripple lines across the whole lake.
    for (int i = 0; i < size.width() * 2 / 3; ++i) {
        // The product of two draws favours small values, so the ripples crowd near the horizon,
        // where distance would press them together.
        const double t = random.uniform() * random.uniform(0.4, 1.0);
        const double y = horizon() + 1.0 + t * (size.height() - horizon());
        const double x = random.uniform(-0.1, 1.0) * size.width();
        const double length = unit() * random.uniform(4.0, 16.0) * (0.5 + t);
        const QColor color = random.uniform() < 0.6 ? m_palette.skyHorizon : m_palette.waterBottom;
        painter.setPen(QPen(withAlpha(color, int(random.uniform(40, 110))), unit() * 0.6));
        painter.drawLine(QPointF(x, y), QPointF(x + length, y));
    }

    // The bright path of the sun or the moon on the water.
    for (int i = 0; i < 70; ++i) {
        const double t = random.uniform();
        // The path runs a fifth beyond the lake's depth; the shore, painted later, covers the
        // rest.
        const double y = horizon() + 1.0 + t * depth * 1.2;
        // The path widens from 3 units on either side at the horizon to 19 in front.
        const double spread = unit() * (3.0 + 16.0 * t) * random.uniform(-1.0, 1.0);
        // Strokes far from the middle are shorter, by up to half at the full spread of 19 units,
        // which softens the sides of the path.
        const double length = unit() * random.uniform(2.0, 6.0 + 10.0 * t) *
                              (1.0 - 0.5 * std::abs(spread) / (unit() * 19.0));
        const int alpha = int(random.uniform(90, 230) * (1.0 - 0.5 * t));
        painter.setPen(QPen(withAlpha(m_palette.glitter, alpha), unit() * random.uniform(0.5, 1.0),
                            Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(lightX + spread - length / 2, y),
                         QPointF(lightX + spread + length / 2, y));
    }
}

// The y at which the ground begins. Since y grows downwards, the hump at 0.05 raises the bank on
// the left and the one at 0.9 lowers it on the right. Water depth, glitter and ground all depend
// on this curve.
double ScenePainter::shoreLine(double x) const
{
    const double u = x / m_composition.width();
    return m_composition.height() * (0.80 - 0.035 * bump(u, 0.05, 0.25) + 0.02 * bump(u, 0.9, 0.2) +
                                     0.004 * std::sin(u * 23.0));
}

void ScenePainter::paintShore(QPainter &painter, QSize size, Random &random) const
{
    QPainterPath ground;
    // The outline lies a pixel outside the image on the sides and the bottom, so that its smoothed
    // edge is not seen.
    ground.moveTo(-1, size.height() + 1);
    for (double x = -1; x <= size.width() + 1.0; x += 1.0)
        ground.lineTo(x, shoreLine(x));
    ground.lineTo(size.width() + 1.0, size.height() + 1);
    ground.closeSubpath();

    // The gradient ends at the composition height; below that, in a taller image, the last colour
    // simply continues.
    QLinearGradient gradient(0, shoreLine(0), 0, m_composition.height());
    gradient.setColorAt(0.0, m_palette.shoreEdge);
    gradient.setColorAt(0.35, m_palette.shore);
    gradient.setColorAt(1.0, m_palette.shore.darker(130));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(ground);

    // Tufts of grass and a few stones so the ground does not look flat.
    const int tufts = int(size.width() * (size.height() - shoreLine(0)) / (40.0 * unit() * unit()));
    // The count is one tuft for 40 square units of ground: 166 x 189 pixels leave about 44 rows of
    // ground, which gives 183 tufts.
    for (int i = 0; i < tufts; ++i) {
        const double x = random.uniform(0.0, size.width());
        // The limit follows the shore at this x, so no tuft takes root in the water.
        const double y = random.uniform(shoreLine(x) + 2.0 * unit(), size.height() + 2.0);
        const double length = unit() * random.uniform(1.0, 3.0);
        const QColor color =
            random.uniform() < 0.5 ? m_palette.shoreEdge : m_palette.shore.darker(150);
        painter.setPen(QPen(withAlpha(color, int(random.uniform(50, 120))), unit() * 0.6,
                            Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(x, y),
                         QPointF(x + random.uniform(-0.6, 0.6) * length, y - length));
    }
    for (int i = 0; i < size.width() / 25; ++i) {
        const double x = random.uniform(0.0, size.width());
        // The larger margin of 6 units keeps even the biggest stone, 3.5 units in radius, clear of
        // the water's edge.
        const double y = random.uniform(shoreLine(x) + 6.0 * unit(), size.height());
        const double radius = unit() * random.uniform(1.5, 3.5);
        QLinearGradient stone(0, y - radius * 0.6, 0, y + radius * 0.6);
        stone.setColorAt(0.0, m_palette.shoreEdge);
        stone.setColorAt(1.0, m_palette.shore.darker(140));
        painter.setPen(Qt::NoPen);
        painter.setBrush(stone);
        painter.drawEllipse(QPointF(x, y), radius, radius * 0.6);
    }

    // Grass and reeds along the water's edge, thicker at the sides.
    for (double x = -2; x < size.width() + 2.0; x += unit() * random.uniform(0.5, 1.6)) {
        const double u = x / m_composition.width();
        // Close to 1 at the left side and around 0.92 of the width, and near 0 between them.
        const double reeds = std::max(bump(u, 0.0, 0.14), bump(u, 0.92, 0.12));
        // Blades are 1 to 3 units high in the middle and 5 to 17 where reeds is 1.
        const double height =
            unit() * (random.uniform(1.0, 3.0) + reeds * random.uniform(4.0, 14.0));
        const double lean = unit() * random.uniform(-2.0, 2.0) * (0.3 + reeds);
        // Rooted 1.5 units below the shore line, so the blades grow out of the ground and overlap
        // its edge.
        const QPointF root(x, shoreLine(x) + unit() * 1.5);
        QPainterPath blade;
        blade.moveTo(root);
        blade.quadTo(root + QPointF(lean * 0.2, -height * 0.6), root + QPointF(lean, -height));
        painter.setPen(
            QPen(m_palette.shore, unit() * random.uniform(0.5, 0.9), Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(blade);
    }
}

// Places the three figures by fractions of the composition, so their size does not depend on the
// image size. They are painted last and stand in front of the reeds. The first one points, the
// third wears a coat.
void ScenePainter::paintFigures(QPainter &painter) const
{
    const double w = m_composition.width();
    const double h = m_composition.height();
    paintPerson(painter, QPointF(0.30 * w, 0.905 * h), 0.235 * h, true, false);
    paintPerson(painter, QPointF(0.415 * w, 0.915 * h), 0.15 * h, false, false);
    paintPerson(painter, QPointF(0.52 * w, 0.91 * h), 0.215 * h, false, true);
}

// A standing person seen from behind, feet at the given point.
void ScenePainter::paintPerson(QPainter &painter, QPointF feet, double height, bool pointing,
                               bool coat) const
{
    const double top = feet.y() - height;
    const double x = feet.x();
    // Maps body proportions to the picture: dy runs from 0 at the crown to 1 at the feet, and dx
    // is also measured in body heights from the middle line.
    const auto at = [&](double dx, double dy) {
        return QPointF(x + dx * height, top + dy * height);
    };

    painter.save();
    painter.setBrush(m_palette.figure);
    painter.setPen(Qt::NoPen);

    // Head and neck.
    painter.drawEllipse(at(0.0, 0.075), 0.062 * height, 0.072 * height);
    painter.drawRect(QRectF(at(-0.025, 0.12), at(0.025, 0.18)));

    // Body: shoulders down to the hips, or to the knees for a coat.
    const double hem = coat ? 0.70 : 0.54;
    QPainterPath body;
    // Goes from the left of the neck over the shoulder down to the hem, then back up the other
    // side as its mirror image.
    body.moveTo(at(-0.04, 0.155));
    body.quadTo(at(-0.125, 0.16), at(-0.125, 0.21));
    body.lineTo(at(coat ? -0.13 : -0.095, hem));
    body.lineTo(at(coat ? 0.13 : 0.095, hem));
    body.lineTo(at(0.125, 0.21));
    body.quadTo(at(0.125, 0.16), at(0.04, 0.155));
    body.closeSubpath();
    painter.drawPath(body);

    // Legs and arms as thick round-capped strokes.
    QPen limb(m_palette.figure, 0.075 * height, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(limb);
    // The legs stop at 0.965 because the round cap adds half the pen width, 0.0375, and so reaches
    // the feet.
    painter.drawLine(at(-0.045, 0.50), at(-0.055, 0.965));
    painter.drawLine(at(0.045, 0.50), at(0.06, 0.965));

    limb.setWidthF(0.055 * height);
    painter.setPen(limb);
    painter.drawPolyline(QPolygonF() << at(-0.11, 0.21) << at(-0.14, 0.38) << at(-0.135, 0.52));
    // The left arm hangs down in either case; the right one is raised to head height or hangs as
    // its mirror image.
    if (pointing)
        painter.drawPolyline(QPolygonF() << at(0.11, 0.21) << at(0.26, 0.15) << at(0.40, 0.06));
    else
        painter.drawPolyline(QPolygonF() << at(0.11, 0.21) << at(0.14, 0.38) << at(0.135, 0.52));

    // A touch of light along the side that faces the lake's light.
    painter.setPen(QPen(withAlpha(m_palette.rimLight, 110), std::max(0.5, unit() * 0.5)));
    painter.setBrush(Qt::NoBrush);
    // Follows the outline of the head from three o'clock up to 80 degrees, its upper right side.
    painter.drawArc(QRectF(at(-0.062, 0.003), at(0.062, 0.147)), 0 * 16, 80 * 16);
    painter.restore();
}

// The length of one design pixel, by which strokes and details are sized: 1 for a composition 166
// wide, about 0.99 for 165.
double ScenePainter::unit() const
{
    return m_composition.width() / ReferenceWidth;
}

// Kept as a fraction, not rounded; sky, hills, trees and reflection all meet at this y.
double ScenePainter::horizon() const
{
    return 0.48 * m_composition.height();
}
