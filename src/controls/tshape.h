#ifndef TSHAPE_H
#define TSHAPE_H

#include "controls/tcontrol.h"

#include <QWidget>

class TShape;

// The fill of a shape.
class TBrush
{
public:
    explicit TBrush(TShape *owner) : m_owner(owner) {}
    TColor Color() const { return m_color; }
    void SetColor(TColor color);

private:
    TShape *m_owner;
    TColor m_color = clWhite;
};

// The outline of a shape.
class TPen
{
public:
    explicit TPen(QWidget *owner) : m_owner(owner) {}
    TColor Color() const { return m_color; }
    void SetColor(TColor color);
    int Width() const { return m_width; }
    void SetWidth(int width);

private:
    QWidget *m_owner;
    TColor m_color = clBlack;
    int m_width = 1;
};

enum TShapeType { stRectangle, stCircle };

// A shape: here a circle with an outline, filled with the brush colour. It
// paints nothing outside the circle.
class TShape : public QWidget, public TControl
{
    Q_OBJECT

public:
    explicit TShape(QWidget *parent);

    TBrush *Brush() { return &m_brush; }
    TPen *Pen() { return &m_pen; }
    TShapeType Shape() const { return m_shape; }
    void SetShape(TShapeType shape);

    void SetStoredProperty(const TStoredProperty &property) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TBrush m_brush;
    TPen m_pen;
    TShapeType m_shape = stRectangle;
};

#endif
