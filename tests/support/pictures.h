#ifndef PICTURES_H
#define PICTURES_H

#include "graphics/jpegdecoder.h"
#include "support/tool.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>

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

// The pixels of a JPEG file as libjpeg's own djpeg decodes it, independently
// of the program's decoder; a null image when djpeg fails.
inline QImage DecodeWithDjpeg(const QString &path)
{
    const ToolRun run = RunTool(QStringLiteral("djpeg"), {QStringLiteral("-pnm"), path});
    if (!run.ok())
        return QImage();
    return QImage::fromData(run.output, "PPM").convertToFormat(QImage::Format_RGB32);
}

// A picture with detail everywhere, for encoders to code as a photograph:
// two ramps and a fine checker.
inline QImage DetailedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] =
                qRgb(x * 255 / (width - 1), y * 255 / (height - 1), ((x / 7) ^ (y / 5)) & 0xFF);
    }
    return picture;
}

// Codes a detailed picture of that size with cjpeg and its options (such as
// -quality 90, -grayscale) into path, through a PPM file beside it; the run of
// cjpeg.
inline ToolRun EncodeDetailedPicture(const QString &path, QSize size, const QStringList &options)
{
    const QString source = path + QStringLiteral(".ppm");
    if (!DetailedPicture(size.width(), size.height()).save(source, "PPM"))
        return {-1, "cannot write " + source.toUtf8()};
    const ToolRun run =
        RunTool(QStringLiteral("cjpeg"), QStringList(options)
                                             << QStringLiteral("-outfile") << path << source);
    QFile::remove(source);
    return run;
}

// Makes folder/Bilder afresh with copies of the named scene pictures of the
// source tree (all three by default).
inline bool CopyScenePictures(const QString &folder,
                              const QStringList &names = {"See_rot.jpg", "See_blau.jpg",
                                                          "See_gelb.jpg"})
{
    QDir pictures(folder + QStringLiteral("/Bilder"));
    if (!pictures.removeRecursively() || !pictures.mkpath(QStringLiteral(".")))
        return false;
    for (const QString &name : names) {
        if (!QFile::copy(QStringLiteral(HELMO_SOURCE_DIR "/Bilder/") + name,
                         pictures.filePath(name)))
            return false;
    }
    return true;
}

#endif
