// A plain toolkit program, without any code of this program's: a main window
// (a window to assistive technology, as ours is) at (200, 150) on the screen
// with one push button at (10, 10), 80 x 25, in its client area.
// tst_bridgeextents asks the toolkit's accessibility bridge where the button
// lies.
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bridge probe"));
    window.setGeometry(200, 150, 300, 200);
    auto *area = new QWidget(&window); // owned by the window
    window.setCentralWidget(area);
    QPushButton button(QStringLiteral("Probe"), area);
    button.setGeometry(10, 10, 80, 25);
    window.show();
    return QApplication::exec();
}
