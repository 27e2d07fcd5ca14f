#ifndef SCENEPAINTER_H
#define SCENEPAINTER_H

#include "scenepalette.h"

#include <QImage>
#include <QSize>

class QPainter;
class Random;

// Paints the lake picture: sky, light, hills, water with reflections,
// the near shore and three people looking out over the lake.
//
// Everything is laid out inside the composition box at the top-left of the
// picture; a picture larger than the box simply continues the sky, the water
// and the shore to the right and to the bottom.
class ScenePainter
{
public:
    ScenePainter(const ScenePalette &palette, QSize composition);

    QImage paint(QSize imageSize) const;

private:
    QImage paintBackdrop(QSize size) const;
    void paintSky(QPainter &painter, QSize size) const;
    void paintStars(QPainter &painter, QSize size, Random &random) const;
    void paintClouds(QPainter &painter, QSize size, Random &random) const;
    void paintLight(QPainter &painter) const;
    void paintHills(QPainter &painter, QSize size) const;
    void paintTreeLine(QPainter &painter, QSize size, Random &random) const;

    void paintWater(QImage &image, const QImage &backdrop) const;
    void paintGlitter(QPainter &painter, QSize size, Random &random) const;
    void paintShore(QPainter &painter, QSize size, Random &random) const;
    void paintFigures(QPainter &painter) const;
    void paintPerson(QPainter &painter, QPointF feet, double height, bool pointing,
                     bool coat) const;

    double unit() const;
    double horizon() const;
    double shoreLine(double x) const;
    double hillTop(double x) const;
    QColor waterColor(double y, double bottom) const;

    ScenePalette m_palette;
    QSize m_composition;
};

#endif // SCENEPAINTER_H
