#ifndef BOXANSWERER_H
#define BOXANSWERER_H

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>

// Answers every error box that comes up in this process with OK, as a person
// would with the Return key, and records its title and text. Before it
// answers, it runs what the test gives.
class BoxAnswerer : public QObject
{
public:
    QStringList texts;
    QStringList titles;
    std::function<void()> whileShown;

    BoxAnswerer()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(window);
                if (!box || !box->isVisible() || box->property("answered").toBool())
                    continue;
                // Each box is a new one, though it may lie at the same address.
                box->setProperty("answered", true);
                texts.append(box->text());
                titles.append(box->windowTitle());
                if (whileShown)
                    whileShown();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        m_poll.start(20);
    }

private:
    QTimer m_poll;
};

#endif
