// barewindow [ICON]: a bare Qt window with one button, what the program's
// start-up is measured against; with ICON, an .ico file whose images it
// loads and sets as the window's icon, with the program's own code for its
// icon.

#include "app/iconfile.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc > 1)
        QApplication::setWindowIcon(ReadIconFile(QString::fromLocal8Bit(argv[1])));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(313, 409);
    QPushButton button(QStringLiteral("Ende"), &window);
    button.move(40, 376);
    window.show();
    return application.exec();
}
