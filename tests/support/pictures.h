#ifndef PICTURES_H
#define PICTURES_H

#include "graphics/jpegdecoder.h"

#include <QFile>
#include <QImage>

// The pixels of a JPEG file as the program decodes them; a null image when
// the file cannot be read.
inline QImage DecodeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = file.readAll();
    return DecodeJpeg(reinterpret_cast<const uchar *>(bytes.constData()), size_t(bytes.size()));
}

#endif
