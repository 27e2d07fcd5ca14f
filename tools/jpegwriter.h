#ifndef JPEGWRITER_H
#define JPEGWRITER_H

#include <QImage>
#include <QString>

// Writes a baseline JFIF 1.01 JPEG: 8-bit YCbCr, 4:2:0 chroma, 96 dpi.
class JpegWriter
{
public:
    explicit JpegWriter(int quality = 88);

    bool write(const QImage &image, const QString &fileName) const;
    QString errorString() const;

private:
    int m_quality;
    mutable QString m_error;
};

#endif // JPEGWRITER_H
