#ifndef TJPEGIMAGE_H
#define TJPEGIMAGE_H

#include "graphics/tgraphic.h"

#include <QImage>

// A JPEG picture: opaque RGB pixels, decoded at full size.
class TJpegImage : public TGraphic
{
public:
    int Width() const override { return m_image.width(); }
    int Height() const override { return m_image.height(); }
    void LoadFromMemory(const unsigned char *data, std::size_t size) override;
    void CheckStart(const unsigned char *start, std::size_t size) const override;
    void Draw(QPainter &painter, QPoint at) const override;

    // The decoded pixels; a null image for an empty picture.
    const QImage &Image() const { return m_image; }

private:
    QImage m_image;
};

#endif
