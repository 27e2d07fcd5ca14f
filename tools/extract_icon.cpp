// Writes the images of an .ico file as the PNGs of an icon theme:
// THEME/NxN/apps/NAME.png for every size that the icon holds.
//
// The menu icons are taken out of the committed icon instead of being
// painted again, so that they are the program's own icon pixel for pixel,
// whichever processor builds them: the icon is read by the same decoder that
// shows it in the program's window, and PNG keeps every pixel as read.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        QTextStream(stderr) << "usage: extract_icon ICON.ico THEME_FOLDER NAME" << Qt::endl;
        return 2;
    }
    const QString icon = arguments.at(1);
    const QDir theme(arguments.at(2));
    const QString name = arguments.at(3);

    QImageReader reader(icon, "ico");
    do {
        const QImage image = reader.read();
        if (image.isNull()) {
            QTextStream(stderr) << "cannot read " << icon << ": " << reader.errorString()
                                << Qt::endl;
            return 1;
        }
        const QString folder = QStringLiteral("%1x%2/apps").arg(image.width()).arg(image.height());
        const QString path = theme.filePath(folder + QLatin1Char('/') + name + ".png");
        if (!theme.mkpath(folder) ||
            !image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            QTextStream(stderr) << "cannot write " << path << Qt::endl;
            return 1;
        }
    } while (reader.jumpToNextImage());
    return 0;
}
