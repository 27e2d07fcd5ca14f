// Paints the lake pictures: the window's initial picture at dusk and the
// three scene pictures (red night, blue night, yellow day).

#include "jpegwriter.h"
#include "scenepainter.h"
#include "scenepalette.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

namespace {

// The composition is the area in which the scene is laid out; the size is the image really
// painted. Where the size is larger, the scene is continued to the right and below, not enlarged.
struct Picture
{
    const char *fileName;
    ScenePalette palette;
    QSize composition;
    QSize size;
};

bool writePicture(const QDir &root, const Picture &picture)
{
    const ScenePainter painter(picture.palette, picture.composition);
    const QString path = root.filePath(QString::fromLatin1(picture.fileName));
    // The file name carries its own subfolder, which must exist before the writer opens the file.
    root.mkpath(QFileInfo(path).path());

    JpegWriter writer(88);
    if (!writer.write(painter.paint(picture.size), path)) {
        QTextStream(stderr) << path << ": " << writer.errorString() << Qt::endl;
        return false;
    }
    QTextStream(stdout) << "wrote " << path << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to precede the application object, which picks its platform on construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList arguments = app.arguments();
    const QDir root(arguments.size() > 1 ? arguments.at(1) : QDir::currentPath());

    const QSize initial(166, 189);
    // The scenes are composed for 165 x 191 but painted at 240 x 270, so light and figures stay
    // within the upper left part.
    const QSize view(165, 191);
    const QSize scene(240, 270);
    const Picture pictures[] = {
        {"resources/initial.jpg", ScenePalette::dusk(), initial, initial},
        {"Bilder/See_rot.jpg", ScenePalette::redNight(), view, scene},
        {"Bilder/See_blau.jpg", ScenePalette::blueNight(), view, scene},
        {"Bilder/See_gelb.jpg", ScenePalette::yellowDay(), view, scene},
    };

    for (const Picture &picture : pictures) {
        // Stops at the first failure; pictures written before it stay on disk.
        if (!writePicture(root, picture))
            return 1;
    }
    return 0;
}
