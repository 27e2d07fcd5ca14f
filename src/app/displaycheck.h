#ifndef DISPLAYCHECK_H
#define DISPLAYCHECK_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

// The display platform that the toolkit starts on; the one place where it is
// chosen. A platform that the user names in QT_QPA_PLATFORM holds. Otherwise
// X11 wherever an X server is at hand (DISPLAY set, as in most Wayland
// sessions), since the stored position and pixels hold there only; Wayland
// itself on a Wayland session without an X server (WAYLAND_DISPLAY set,
// DISPLAY not), where the compositor places the window; with neither, X11,
// which then says what is missing.
struct DisplayPlatform
{
    // The toolkit's name of the platform, as QT_QPA_PLATFORM gives it.
    QByteArray name;
    // Whether the user named it, rather than the program.
    bool namedByUser = false;

    // Chooses the platform from the environment and names it in
    // QT_QPA_PLATFORM for the toolkit, before the toolkit starts.
    static DisplayPlatform Choose();
};

// While the toolkit starts: when no display can be reached, the toolkit
// gives up with a fatal message and would abort. Instead the program says
// in one line what is missing and ends with status 1. The toolkit's own
// messages wait meanwhile and are passed on once it has started.
class DisplayCheck
{
public:
    DisplayCheck(const char *programPath, const DisplayPlatform &platform);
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
    DisplayPlatform m_platform;
    std::vector<Held> m_held;
};

#endif
