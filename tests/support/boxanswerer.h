#ifndef BOXANSWERER_H
#define BOXANSWERER_H

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <functional>

// Runs its action on every error box of this process as the box gets an
// event of the given type (it shows, it becomes the active window), from the
// box's own event loop, which runs once the box is shown.
class OnBoxEvent : public QObject
{
public:
    OnBoxEvent(QEvent::Type type, std::function<void(QMessageBox *)> action)
        : m_type(type), m_action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~OnBoxEvent() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && event->type() == m_type) {
            const QPointer<QMessageBox> seen = box;
            QMetaObject::invokeMethod(
                this,
                [this, seen] {
                    if (seen && seen->isVisible())
                        m_action(seen);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void(QMessageBox *)> m_action;
};

// Answers every error box that comes up in this process with OK, as a person
// would with the Return key, and records its title and text. Before it
// answers, it runs what the test gives.
class BoxAnswerer
{
public:
    QStringList texts;
    QStringList titles;
    std::function<void()> whileShown;

private:
    OnBoxEvent m_shown{QEvent::Show, [this](QMessageBox *box) {
                           texts.append(box->text());
                           titles.append(box->windowTitle());
                           if (whileShown)
                               whileShown();
                           QTest::keyClick(box, Qt::Key_Return);
                       }};
};

#endif
