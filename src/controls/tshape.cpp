/*
 * Paints a widget from its brush, pen and shape kind, which callers or stored properties may
 * change. No setter draws: a change asks for a repaint through update(), and paintEvent later
 * reads the current state afresh.
 */
#include "controls/tshape.h"

#include <QPainter>
#include <algorithm>

TShape::TShape(QWidget *parent) : QWidget(parent), TControl(this)
{
    // Brush() and Pen() let callers alter either object without going through the shape, so these
    // hooks bring the change back here.
    m_brush.OnChange = [this] {
        update();
        // A window may name the shape after its fill.
        AccessibleNameChanged();
    };
    m_pen.OnChange = [this] { update(); };
}

void TShape::SetShape(TShapeType shape)
{
    if (shape == m_shape)
        return;
    m_shape = shape;
    update();
}

void TShape::SetStoredProperty(const TStoredProperty &property)
{
    if (property.name == "Brush.Color") {
        m_brush.SetColor(TColor(StoredValue<int>(property)));
    } else if (property.name == "Pen.Color") {
        m_pen.SetColor(TColor(StoredValue<int>(property)));
    } else if (property.name == "Pen.Width") {
        m_pen.SetWidth(StoredValue<int>(property));
    } else if (property.name == "Shape") {
        const std::string_view shape = StoredValue<TIdent>(property).name;
        // Another identifier is reported and leaves the shape as it was.
        if (shape == "stCircle")
            SetShape(stCircle);
        else if (shape == "stRectangle")
            SetShape(stRectangle);
        else
            UnknownProperty(property);
    } else {
        TControl::SetStoredProperty(property);
    }
}

void TShape::paintEvent(QPaintEvent *)
{
    const QPalette &colors = palette();
    const int penWidth = m_pen.Width();
    // Inset by half the pen, so that the outline, centred on the edge, stays
    // inside the box; right and bottom edges are exclusive.
    QRect area(QPoint(penWidth / 2, penWidth / 2),
               QPoint(width() - (penWidth - 1) / 2 - 1, height() - (penWidth - 1) / 2 - 1));
    // A pen wider than the box leaves nothing of the area; one pixel is kept so that the sizes
    // below, less one, don't go negative.
    if (area.width() <= 0)
        area.setWidth(1);
    if (area.height() <= 0)
        area.setHeight(1);

    QPainter painter(this);
    QPen pen(ColorToQColor(m_pen.Color(), colors, QPalette::WindowText), penWidth);
    // Qt's default bevel join would cut off the corners of a thick outline.
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(ColorToQColor(m_brush.Color(), colors, QPalette::Window));
    if (m_shape == stCircle) {
        const int side = std::min(area.width(), area.height());
        // Centres the circle: an area of 30 by 20 gives side 20 and moves the corner 5 to the
        // right.
        const QPoint corner(area.left() + (area.width() - side) / 2,
                            area.top() + (area.height() - side) / 2);
        painter.drawEllipse(QRectF(corner, QSizeF(side - 1, side - 1)));
    } else {
        painter.drawRect(QRectF(area.topLeft(), QSizeF(area.width() - 1, area.height() - 1)));
    }
}
