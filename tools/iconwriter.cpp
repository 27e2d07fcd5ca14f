/*
 * Collects images and lays them out as one icon file in memory: a directory header, one fixed-size
 * entry per image, then the encoded images themselves. The images are encoded before the directory
 * is written, because each entry must state the length and offset of its data. Directory and data
 * are walked in the same list order, which keeps every offset matched to its image. Writing to
 * disk builds the whole byte array first and then stores it in one call.
 */
#include "iconwriter.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>

namespace {

constexpr int DirectorySize = 6;
constexpr int EntrySize = 16;
constexpr int BitmapHeaderSize = 40;

// Rounds a row of one-bit pixels up to whole 32-bit words: 48 pixels give (48 + 31) / 32 = 2
// words, so 8 bytes.
int paddedRowBytes(int bits)
{
    return ((bits + 31) / 32) * 4;
}

} // namespace

void IconWriter::addImage(const QImage &image)
{
    // The pixel loops in bitmapEntry read rows as QRgb with plain, not premultiplied, alpha, so
    // every image is brought to that format here.
    m_images.append(image.convertToFormat(QImage::Format_ARGB32));
}

QByteArray IconWriter::pngEntry(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray IconWriter::bitmapEntry(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    const int maskRowBytes = paddedRowBytes(width);
    const quint32 pixelBytes = quint32(width * height * 4);
    const quint32 maskBytes = quint32(maskRowBytes * height);

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // The height is doubled because the header counts the colour rows and the mask rows together.
    out << quint32(BitmapHeaderSize) << qint32(width) << qint32(height * 2) << quint16(1)
        << quint16(32) << quint32(0) << quint32(pixelBytes + maskBytes) << qint32(0) << qint32(0)
        << quint32(0) << quint32(0);

    // Colour rows, bottom row first, each pixel as B, G, R, A.
    for (int y = height - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                << quint8(qAlpha(line[x]));
    }

    // AND mask, also bottom-up: a set bit marks a fully transparent pixel.
    for (int y = height - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QByteArray row(maskRowBytes, '\0');
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.writeRawData(row.constData(), row.size());
    }
    return bytes;
}

QByteArray IconWriter::data() const
{
    QList<QByteArray> entries;
    for (const QImage &image : m_images)
        entries.append(image.width() >= 256 ? pngEntry(image) : bitmapEntry(image));

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(entries.size());

    // The first image starts right after the directory; with six images that is 6 + 16 * 6 = 102.
    quint32 offset = quint32(DirectorySize + EntrySize * entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QImage &image = m_images.at(i);
        // The size fields are one byte wide and end at 255, so 0 stands for 256.
        out << quint8(image.width() >= 256 ? 0 : image.width())
            << quint8(image.height() >= 256 ? 0 : image.height()) << quint8(0) << quint8(0)
            << quint16(1) << quint16(32) << quint32(entries.at(i).size()) << offset;
        offset += quint32(entries.at(i).size());
    }
    for (const QByteArray &entry : entries)
        out.writeRawData(entry.constData(), int(entry.size()));
    return bytes;
}

bool IconWriter::write(const QString &fileName) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = data();
    return file.write(bytes) == bytes.size();
}
