#ifndef TSHAPE_H
#define TSHAPE_H

#include "controls/tbrush.h"
#include "controls/tcontrol.h"
#include "controls/tpen.h"

#include <QWidget>

enum TShapeType { stRectangle, stCircle };

// A shape, a rectangle or a circle (stored as Shape), outlined with the pen
// and filled with the brush colour. It paints nothing outside its shape.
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
