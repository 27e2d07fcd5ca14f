/*
 * Shows a stored picture unscaled and passes each change of it on to the screen and to assistive
 * technology.
 */
#include "controls/timage.h"

#include <QPainter>

TImage::TImage(QWidget *parent) : QWidget(parent), TControl(this)
{
    m_picture.OnChange = [this] {
        update();
        // The name can come from OnGetAccessibleName, so it may change along with the picture.
        AccessibleNameChanged();
    };
}

void TImage::SetStoredProperty(const TStoredProperty &property)
{
    if (property.name == "Picture.Data")
        m_picture.LoadFromStored(StoredValue<TStoredGraphic>(property));
    else
        TControl::SetStoredProperty(property);
}

void TImage::paintEvent(QPaintEvent *)
{
    if (const TGraphic *graphic = m_picture.Graphic()) {
        QPainter painter(this);
        graphic->Draw(painter, QPoint(0, 0));
    }
}
