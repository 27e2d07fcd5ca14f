#ifndef TLABEL_H
#define TLABEL_H

#include "controls/tcontrol.h"

#include <QWidget>

// A transparent one-line label that sizes itself to its text, keeping its
// top-left corner. An ampersand marks the next character as an accelerator.
class TLabel : public QWidget, public TControl
{
    Q_OBJECT

public:
    explicit TLabel(QWidget *parent);

    void SetCaption(const QString &caption) override;
    void Loaded() override { AdjustSize(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The text as it reads, without the accelerator marks.
    QString OwnAccessibleName() const override;

private:
    void AdjustSize();
};

#endif
