#ifndef WINDOWLOOK_H
#define WINDOWLOOK_H

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QString>
#include <cmath>
#include <vector>

// What the lamp window looks like, pixel for pixel, at a whole scale: a
// reference painted in the test's own run from the window's geometry and
// colours written out here, not from the program's constants. The program
// paints the background, the lamp, the picture and the panels itself; the
// buttons are the toolkit's, and the texts are the font's: the buttons are
// left out, and in the text areas every pixel must be a mix of the text's
// colour and the colour behind it (a label or caption with a background of
// its own fails there).
namespace WindowLook {

// The lamp's outline, and its fill at start.
inline constexpr QRgb Black = 0x000000;
inline constexpr QRgb White = 0xFFFFFF;

// The scale that a suite in process runs at: QT_SCALE_FACTOR, as the
// desktop sets it, 1 if unset.
inline int SuiteScale()
{
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("QT_SCALE_FACTOR", &ok);
    return ok ? scale : 1;
}

// The client area and the controls, in logical pixels.
inline constexpr QSize Client(313, 409);
inline constexpr QRect PictureArea(128, 16, 165, 191);
inline constexpr QRect LampSquare(48, 40, 65, 65);
inline constexpr QRectF LampCircle(50, 42, 60, 60); // the outline's centre line
inline constexpr int LampPen = 5;
inline constexpr QRect Buttons[] = {{48, 128, 75, 25}, {48, 160, 75, 25}, {40, 376, 75, 25}};
inline constexpr QRect Panels[] = {{40, 272, 264, 18}, {40, 320, 266, 18}};
// Where the labels' texts go: wider than the longest text.
inline constexpr QRect LabelAreas[] = {{40, 296, 120, 17}, {40, 344, 120, 17}};

struct Colours
{
    QRgb background; // the window, and so the panels' faces and the labels'
    QRgb lamp;
    QRgb text; // the captions and the labels' texts
    QRgb light;
    QRgb dark;
};

// At start: the toolkit's window colour, a white lamp, the default texts.
inline Colours AtStart(const QPalette &palette)
{
    const auto rgb = [&palette](QPalette::ColorRole role) {
        return palette.color(role).rgb() & 0xFFFFFF;
    };
    return {rgb(QPalette::Window), White, rgb(QPalette::WindowText), rgb(QPalette::Light),
            rgb(QPalette::Dark)};
}

inline QRect Scaled(const QRect &r, int scale)
{
    return {r.topLeft() * scale, r.size() * scale};
}

// The caption areas: each panel less its one-pixel bevel.
inline std::vector<QRect> TextAreas()
{
    std::vector<QRect> areas;
    for (const QRect &panel : Panels)
        areas.push_back(panel.adjusted(1, 1, -1, -1));
    for (const QRect &label : LabelAreas)
        areas.push_back(label);
    return areas;
}

// The window at that scale as the program should paint it, the text areas
// and the buttons aside: background, the picture at its natural size with
// each pixel an s x s block, the lamp, the panels' bevels and faces.
inline QImage Reference(const Colours &colours, const QImage &picture, int scale)
{
    QImage image(Client * scale, QImage::Format_RGB32);
    image.fill(colours.background);
    for (int y = 0; y < PictureArea.height() * scale; ++y) {
        for (int x = 0; x < PictureArea.width() * scale; ++x) {
            if (x / scale < picture.width() && y / scale < picture.height())
                image.setPixel(PictureArea.x() * scale + x, PictureArea.y() * scale + y,
                               picture.pixel(x / scale, y / scale));
        }
    }
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    QPen pen(QColor::fromRgb(Black), LampPen);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(QColor::fromRgb(colours.lamp));
    // The outline reaches half a pixel beyond the square, where the shape
    // does not paint.
    painter.setClipRect(LampSquare);
    painter.drawEllipse(LampCircle);
    painter.setClipping(false);
    for (const QRect &panel : Panels) {
        painter.fillRect(panel, QColor::fromRgb(colours.background));
        painter.fillRect(QRect(panel.left(), panel.top(), panel.width(), 1),
                         QColor::fromRgb(colours.light));
        painter.fillRect(QRect(panel.left(), panel.top(), 1, panel.height()),
                         QColor::fromRgb(colours.light));
        painter.fillRect(QRect(panel.right(), panel.top(), 1, panel.height()),
                         QColor::fromRgb(colours.dark));
        painter.fillRect(QRect(panel.left(), panel.bottom(), panel.width(), 1),
                         QColor::fromRgb(colours.dark));
    }
    return image;
}

// Whether a pixel is a mix of two colours (smoothed text over its
// background), within a rounding step.
inline bool Mixes(QRgb seen, QRgb from, QRgb to)
{
    const int channels[3][3] = {{qRed(seen), qRed(from), qRed(to)},
                                {qGreen(seen), qGreen(from), qGreen(to)},
                                {qBlue(seen), qBlue(from), qBlue(to)}};
    int widest = 0;
    for (int c = 1; c < 3; ++c) {
        if (std::abs(channels[c][2] - channels[c][1]) >
            std::abs(channels[widest][2] - channels[widest][1]))
            widest = c;
    }
    const int span = channels[widest][2] - channels[widest][1];
    const double t = span == 0 ? 0.0 : double(channels[widest][0] - channels[widest][1]) / span;
    if (t < -0.02 || t > 1.02)
        return false;
    for (const auto &channel : channels) {
        if (std::abs(channel[0] - (channel[1] + t * (channel[2] - channel[1]))) > 4)
            return false;
    }
    return true;
}

// The lamp by its own rule, independently of any painter: every pixel of
// its square whose centre lies more than three quarters of a screen pixel
// inside the outline's band is black, inside the band the lamp's fill,
// outside it the background. "" when it holds, else the first pixel that
// does not.
inline QString CheckLamp(const QImage &shot, const Colours &colours, int scale)
{
    const double centreX = LampCircle.center().x(), centreY = LampCircle.center().y();
    const double radius = LampCircle.width() / 2, half = LampPen / 2.0;
    const double margin = 0.75 / scale;
    const QRect square = Scaled(LampSquare, scale);
    for (int y = square.top(); y <= square.bottom(); ++y) {
        for (int x = square.left(); x <= square.right(); ++x) {
            const double d = std::hypot((x + 0.5) / scale - centreX, (y + 0.5) / scale - centreY);
            QRgb expected;
            if (d < radius - half - margin)
                expected = colours.lamp;
            else if (d > radius - half + margin && d < radius + half - margin)
                expected = Black;
            else if (d > radius + half + margin)
                expected = colours.background;
            else
                continue;
            if ((shot.pixel(x, y) & 0xFFFFFF) != expected)
                return QStringLiteral("the lamp at (%1, %2), %3 logical pixels from its centre")
                    .arg(x)
                    .arg(y)
                    .arg(d);
        }
    }
    return {};
}

// The shot (the client area at that scale, in screen pixels) against the
// reference: "" when every pixel holds, else what differs first.
inline QString Check(const QImage &shot, const Colours &colours, const QImage &picture, int scale)
{
    if (shot.size() != Client * scale)
        return QStringLiteral("the client area is %1 x %2 screen pixels")
            .arg(shot.width())
            .arg(shot.height());
    const QImage reference = Reference(colours, picture, scale);
    const std::vector<QRect> texts = TextAreas();
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QPoint logical(x / scale, y / scale);
            bool button = false;
            for (const QRect &r : Buttons)
                button = button || r.contains(logical);
            if (button)
                continue;
            const QRgb seen = shot.pixel(x, y) & 0xFFFFFF;
            bool text = false;
            for (const QRect &r : texts)
                text = text || r.contains(logical);
            if (text ? !Mixes(seen, colours.background, colours.text)
                     : seen != (reference.pixel(x, y) & 0xFFFFFF))
                return QStringLiteral("screen pixel (%1, %2) is #%3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(seen, 6, 16, QLatin1Char('0'))
                    .arg(text ? QStringLiteral("a mix of the text and its background")
                              : QStringLiteral("#%1").arg(reference.pixel(x, y) & 0xFFFFFF, 6, 16,
                                                          QLatin1Char('0')));
        }
    }
    return CheckLamp(shot, colours, scale);
}

// How many of an area's s x s blocks of screen pixels are not of one colour:
// text drawn at the screen's resolution has many, a picture of text made at
// scale 1 and enlarged has none.
inline int UnevenBlocks(const QImage &shot, const QRect &logicalArea, int scale)
{
    int uneven = 0;
    const QRect area = Scaled(logicalArea, scale);
    for (int y = area.top(); y + scale - 1 <= area.bottom(); y += scale) {
        for (int x = area.left(); x + scale - 1 <= area.right(); x += scale) {
            bool even = true;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    even = even && shot.pixel(x + dx, y + dy) == shot.pixel(x, y);
            uneven += even ? 0 : 1;
        }
    }
    return uneven;
}

// How many pixels of an area differ from the background: the text's.
inline int TextPixels(const QImage &shot, const QRect &logicalArea, int scale, QRgb background)
{
    int count = 0;
    const QRect area = Scaled(logicalArea, scale);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (shot.pixel(x, y) & 0xFFFFFF) != background ? 1 : 0;
    return count;
}

} // namespace WindowLook

#endif
