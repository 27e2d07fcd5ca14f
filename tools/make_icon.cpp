// Paints the lamp icon at every size and writes them into one .ico file, or,
// with --hicolor, as one PNG per size into an icon theme folder.

#include "iconwriter.h"
#include "lamppainter.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

namespace {

constexpr int Sizes[] = {256, 128, 64, 48, 32, 16};

int writeIco(const QDir &root)
{
    const QString path = root.filePath(QStringLiteral("resources/mainicon.ico"));
    root.mkpath(QStringLiteral("resources"));

    const LampPainter lamp;
    IconWriter icon;
    for (int size : Sizes)
        icon.addImage(lamp.paint(size));

    if (!icon.write(path)) {
        QTextStream(stderr) << "cannot write " << path << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "wrote " << path << Qt::endl;
    return 0;
}

// Writes THEME/NxN/apps/NAME.png for every size, the same pixels as the .ico.
int writeHicolor(const QDir &theme, const QString &name)
{
    const LampPainter lamp;
    for (int size : Sizes) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = theme.filePath(folder + QLatin1Char('/') + name + ".png");
        const QImage image = lamp.paint(size).convertToFormat(QImage::Format_ARGB32);
        if (!theme.mkpath(folder) || !image.save(path, "PNG")) {
            QTextStream(stderr) << "cannot write " << path << Qt::endl;
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList arguments = app.arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("--hicolor")) {
        if (arguments.size() != 4) {
            QTextStream(stderr) << "usage: make_icon --hicolor THEME_FOLDER NAME" << Qt::endl;
            return 2;
        }
        return writeHicolor(QDir(arguments.at(2)), arguments.at(3));
    }
    return writeIco(QDir(arguments.size() > 1 ? arguments.at(1) : QDir::currentPath()));
}
