#ifndef ICONWRITER_H
#define ICONWRITER_H

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// Builds a Windows .ico file. Images are stored in the order they are added:
// 256 x 256 as PNG, smaller ones as 32-bit BGRA bitmaps with an AND mask.
class IconWriter
{
public:
    void addImage(const QImage &image);
    QByteArray data() const;
    bool write(const QString &fileName) const;

private:
    static QByteArray pngEntry(const QImage &image);
    static QByteArray bitmapEntry(const QImage &image);

    QList<QImage> m_images;
};

#endif // ICONWRITER_H
