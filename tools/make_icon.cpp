// Paints the lamp icon at every size and writes them into one .ico file.

#include "iconwriter.h"
#include "lamppainter.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

namespace {

// This is also the order of the images in the file.
constexpr int Sizes[] = {256, 128, 64, 48, 32, 16};

int writeIco(const QDir &root)
{
    const QString path = root.filePath(QStringLiteral("resources/mainicon.ico"));
    // QFile does not create missing folders, so this has to come before the write.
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

} // namespace

int main(int argc, char *argv[])
{
    // Must be set before QGuiApplication is created, which loads the platform plugin; offscreen
    // lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList arguments = app.arguments();
    return writeIco(QDir(arguments.size() > 1 ? arguments.at(1) : QDir::currentPath()));
}
