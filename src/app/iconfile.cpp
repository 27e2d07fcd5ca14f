/*
 * Walks the file's images in order, reading before each jump so that the first one counts.
 */
#include "app/iconfile.h"

#include <QImageReader>
#include <QPixmap>

QIcon ReadIconFile(const QString &fileName)
{
    QIcon icon;
    QImageReader reader(fileName);
    do {
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon;
}
