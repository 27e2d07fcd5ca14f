#ifndef TBUTTON_H
#define TBUTTON_H

#include "controls/tcontrol.h"
#include "controls/tevents.h"

#include <QPushButton>

// A push button with the toolkit's standard look. The focused button shows
// the default-button look and is clicked by Return; the arrow keys move the
// focus along the window's tab order. The keys that these leave alone, those
// with a modifier held among them, are the toolkit button's own.
class TButton : public QPushButton, public TControl
{
    Q_OBJECT

public:
    explicit TButton(QWidget *parent);

    void SetCaption(const QString &caption) override;
    bool TabStop() const override { return true; }
    void SetStoredProperty(const TStoredProperty &property) override;

    TNotifyEvent OnClick;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    bool m_returnPressed = false;
};

#endif
