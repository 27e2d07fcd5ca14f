/*
 * Hands JPEG bytes to the decoder and paints the image it keeps.
 */
#include "graphics/tjpegimage.h"

#include "graphics/jpegdecoder.h"

#include <QPainter>

void TJpegImage::LoadFromMemory(const unsigned char *data, std::size_t size)
{
    // When decoding throws, the assignment is skipped and the old image stays.
    m_image = DecodeJpeg(data, size);
}

void TJpegImage::CheckStart(const unsigned char *start, std::size_t size) const
{
    CheckJpegStart(start, size);
}

void TJpegImage::Draw(QPainter &painter, QPoint at) const
{
    if (!m_image.isNull())
        painter.drawImage(at, m_image);
}
