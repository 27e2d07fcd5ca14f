#ifndef TPANEL_H
#define TPANEL_H

#include "controls/tcontrol.h"
#include "controls/tevents.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>

// A framed panel: a raised one-pixel bevel around a face in its colour and a
// centred one-line caption. It reports presses and releases of the left,
// right and middle mouse buttons, and never takes the focus by Tab or by the
// mouse.
class TPanel : public QWidget, public TControl
{
    Q_OBJECT

public:
    explicit TPanel(QWidget *parent);

    void SetStoredProperty(const TStoredProperty &property) override;

    // Runs what a press and release of the left mouse button in the middle of
    // the panel run. Assistive technology offers it as the press action.
    void Click();

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TShiftState ClickCount(const QMouseEvent *event);

    // For grouping presses into double, triple and quadruple clicks.
    QElapsedTimer m_lastPress;
    QPoint m_lastPressAt;
    Qt::MouseButton m_lastButton = Qt::NoButton;
    int m_clicks = 0;
};

#endif
