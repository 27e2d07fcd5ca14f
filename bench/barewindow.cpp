// barewindow [ICON]: a bare Qt window with one button, what the program's
// start-up is measured against; with ICON, an .ico file whose images it
// loads and sets as the window's icon, as the program does with its own.

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPushButton>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc > 1) {
        QIcon icon;
        QImageReader reader(QString::fromLocal8Bit(argv[1]));
        do {
            const QImage image = reader.read();
            if (!image.isNull())
                icon.addPixmap(QPixmap::fromImage(image));
        } while (reader.jumpToNextImage());
        QApplication::setWindowIcon(icon);
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(313, 409);
    QPushButton button(QStringLiteral("Ende"), &window);
    button.move(40, 376);
    window.show();
    return application.exec();
}
