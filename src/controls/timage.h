#ifndef TIMAGE_H
#define TIMAGE_H

#include "controls/tcontrol.h"
#include "graphics/tpicture.h"

#include <QWidget>

// A picture view: draws its picture at natural size at its top-left corner,
// cut at its edges, and paints no background of its own.
class TImage : public QWidget, public TControl
{
    Q_OBJECT

public:
    explicit TImage(QWidget *parent);

    TPicture *Picture() { return &m_picture; }

    void SetStoredProperty(const TStoredProperty &property) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TPicture m_picture;
};

#endif
