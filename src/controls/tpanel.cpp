/*
 * Paints a bevelled box with a centred caption and turns mouse input into OnMouseDown and
 * OnMouseUp calls, whose handlers are bound by name through the window while its description is
 * read. A press is filtered by button, then given its held keys and buttons and a mark for
 * repeated clicks; a release takes the same path without that mark. Click raises the same pair
 * without a mouse event and leaves the click count alone.
 */
#include "controls/tpanel.h"

#include "base/handlerguard.h"
#include "controls/tform.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <optional>

namespace {

std::optional<TMouseButton> PanelButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return mbLeft;
    case Qt::RightButton:
        return mbRight;
    case Qt::MiddleButton:
        return mbMiddle;
    default:
        return std::nullopt; // the side buttons raise nothing
    }
}

// On a press the toolkit's held buttons already include the one pressed, on a release they no
// longer include the one let go: a plain left click gives ssLeft going down and an empty set
// coming up.
TShiftState ShiftState(const QMouseEvent *event)
{
    TShiftState shift;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & Qt::ShiftModifier)
        shift |= ssShift;
    if (modifiers & Qt::AltModifier)
        shift |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        shift |= ssCtrl;
    if (modifiers & Qt::MetaModifier)
        shift |= ssMeta;
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons & Qt::LeftButton)
        shift |= ssLeft;
    if (buttons & Qt::RightButton)
        shift |= ssRight;
    if (buttons & Qt::MiddleButton)
        shift |= ssMiddle;
    return shift;
}

} // namespace

TPanel::TPanel(QWidget *parent) : QWidget(parent), TControl(this)
{
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetStoredProperty(const TStoredProperty &property)
{
    // A value that is not an identifier makes StoredValue throw, so the handler stays as it was.
    if (property.name == "OnMouseDown")
        OnMouseDown = Form()->MouseMethod(StoredValue<TIdent>(property).name);
    else if (property.name == "OnMouseUp")
        OnMouseUp = Form()->MouseMethod(StoredValue<TIdent>(property).name);
    else
        TControl::SetStoredProperty(property);
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect box = rect();
    const QPalette &colors = palette();
    painter.fillRect(box, PaintColor(QPalette::Window));
    // The bevel's edges as filled rows and columns of whole pixels, so that
    // at any scale each covers its pixel exactly; the dark edges end on top.
    const int w = box.width(), h = box.height();
    painter.fillRect(QRect(0, 0, w, 1), colors.color(QPalette::Light));
    painter.fillRect(QRect(0, 0, 1, h), colors.color(QPalette::Light));
    painter.fillRect(QRect(w - 1, 0, 1, h), colors.color(QPalette::Dark));
    painter.fillRect(QRect(0, h - 1, w, 1), colors.color(QPalette::Dark));

    if (Caption().isEmpty())
        return;
    // The caption area lies inside the bevel; the caption is centred in it by
    // integer division and drawn on one line, not cut at the area.
    const QRect area = box.adjusted(1, 1, -1, -1);
    const QFontMetrics metrics = fontMetrics();
    // With an area 98 wide from x = 1 and a caption 41 wide, left is 1 + 57 / 2 = 29. A wider
    // caption gives a negative offset and sticks out on both sides.
    const int left = area.left() + (area.width() - metrics.horizontalAdvance(Caption())) / 2;
    const int top = area.top() + (area.height() - metrics.height()) / 2;
    painter.setPen(FontPaintColor(QPalette::ButtonText));
    // drawText at a point takes the baseline, hence the ascent added to the top.
    painter.drawText(QPoint(left, top + metrics.ascent()), Caption());
}

void TPanel::Click()
{
    if (!isEnabled())
        return;
    const QPoint at = rect().center();
    // The same states as a real left click, at the centre: (49, 9) in a 100 x 20 panel.
    CallHandler(OnMouseDown, this, mbLeft, TShiftState(ssLeft), at.x(), at.y());
    CallHandler(OnMouseUp, this, mbLeft, TShiftState(), at.x(), at.y());
}

// Call it exactly once per press, as it advances the count. Time and distance run from the
// previous press, not the first; a fifth quick press fails m_clicks < 4 and counts as 1 again.
TShiftState TPanel::ClickCount(const QMouseEvent *event)
{
    const QPoint at = event->globalPosition().toPoint();
    const bool continues =
        m_clicks > 0 && m_clicks < 4 && event->button() == m_lastButton && m_lastPress.isValid() &&
        m_lastPress.elapsed() <= QApplication::styleHints()->mouseDoubleClickInterval() &&
        (at - m_lastPressAt).manhattanLength() <=
            QApplication::styleHints()->mouseDoubleClickDistance();
    m_clicks = continues ? m_clicks + 1 : 1;
    m_lastPress.start();
    m_lastPressAt = at;
    m_lastButton = event->button();
    switch (m_clicks) {
    case 2:
        return ssDouble;
    case 3:
        return ssTriple;
    case 4:
        return ssQuad;
    default:
        return {};
    }
}

void TPanel::mousePressEvent(QMouseEvent *event)
{
    const std::optional<TMouseButton> button = PanelButton(event->button());
    if (!button)
        return;
    // Side buttons have returned by now, so they do not interrupt a running click count.
    const TShiftState shift = ShiftState(event) | ClickCount(event);
    CallHandler(OnMouseDown, this, *button, shift, int(event->position().x()),
                int(event->position().y()));
}

// The second press of a double click reaches the panel as a press like any
// other.
void TPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void TPanel::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<TMouseButton> button = PanelButton(event->button());
    if (!button)
        return;
    CallHandler(OnMouseUp, this, *button, ShiftState(event), int(event->position().x()),
                int(event->position().y()));
}
