#ifndef LAMPPAINTER_H
#define LAMPPAINTER_H

#include <QImage>

class QPainter;

// Draws the program icon: a glowing light bulb on a transparent background.
// The drawing is laid out on a 256 x 256 grid and scaled to the requested
// size; small sizes get bolder lines and fewer details.
class LampPainter
{
public:
    QImage paint(int size) const;

private:
    void paintGlow(QPainter &painter) const;
    void paintRays(QPainter &painter, double outline) const;
    void paintGlass(QPainter &painter, double outline) const;
    void paintFilament(QPainter &painter, double outline) const;
    void paintBase(QPainter &painter, double outline) const;
};

#endif // LAMPPAINTER_H
