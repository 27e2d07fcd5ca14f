// A bare Qt window with one button: what the program's start-up is measured
// against.

#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(313, 409);
    QPushButton button(QStringLiteral("Ende"), &window);
    button.move(40, 376);
    window.show();
    return application.exec();
}
