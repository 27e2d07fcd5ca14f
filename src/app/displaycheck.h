#ifndef DISPLAYCHECK_H
#define DISPLAYCHECK_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

// While the toolkit starts: when no display can be reached, the toolkit
// gives up with a fatal message and would abort. Instead the program says
// in one line what is missing and ends with status 1. The toolkit's own
// messages wait meanwhile and are passed on once it has started.
class DisplayCheck
{
public:
    // The platform that the user named in QT_QPA_PLATFORM, if any.
    DisplayCheck(const char *programPath, const QByteArray &chosenPlatform);
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck &) = delete;
    DisplayCheck &operator=(const DisplayCheck &) = delete;

private:
    struct Held
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &text);
    // What is missing, in words, as the one line says it.
    QByteArray Missing() const;

    static inline DisplayCheck *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QByteArray m_program;
    QByteArray m_chosenPlatform;
    std::vector<Held> m_held;
};

#endif
