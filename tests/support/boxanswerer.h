#ifndef BOXANSWERER_H
#define BOXANSWERER_H

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <functional>

// Answers every error box that comes up in this process with OK, as a person
// would with the Return key, and records its title and text. Before it
// answers, it runs what the test gives.
//
// It hears of each box by the box's show event, and answers from the box's
// own event loop, which runs once the box is shown.
class BoxAnswerer : public QObject
{
public:
    QStringList texts;
    QStringList titles;
    std::function<void()> whileShown;

    BoxAnswerer() { qApp->installEventFilter(this); }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == QEvent::Show) {
            const QPointer<QMessageBox> shown = box;
            QMetaObject::invokeMethod(
                this, [this, shown] { Answer(shown); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void Answer(QMessageBox *box)
    {
        if (!box || !box->isVisible())
            return;
        texts.append(box->text());
        titles.append(box->windowTitle());
        if (whileShown)
            whileShown();
        QTest::keyClick(box, Qt::Key_Return);
    }
};

#endif
