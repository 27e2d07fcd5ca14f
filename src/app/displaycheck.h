#ifndef DISPLAYCHECK_H
#define DISPLAYCHECK_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

// The display platform that the toolkit starts on; the one place where it is
// chosen. A platform that the user names holds: on the command line (the
// toolkit's option -platform, which wins) or in QT_QPA_PLATFORM. Otherwise
// X11 wherever an X server is at hand (DISPLAY set, as in most Wayland
// sessions, or an X display named by the option -display), since the stored
// position holds there only; Wayland itself on a Wayland session
// without an X server (WAYLAND_DISPLAY set, no X display), where the
// compositor places the window; with neither, X11, which then says what is
// missing.
struct DisplayPlatform
{
    // Where the platform was named.
    enum class NamedBy { Program, Environment, CommandLine };

    // The platform as it was named (QT_QPA_PLATFORM's form).
    QByteArray name;
    NamedBy namedBy = NamedBy::Program;
    // The X display that X11 connects to: the one that the option -display
    // names, or else DISPLAY; empty when neither names one.
    QByteArray xDisplay;
    // Whether the option -display named it.
    bool xDisplayOnCommandLine = false;

    // Whether the platform is X11 (xcb, whatever its options).
    bool IsX11() const;

    // Chooses the platform from the command line, which it reads as the
    // toolkit does and leaves as it is, and from the environment; names it
    // in QT_QPA_PLATFORM for the toolkit, before the toolkit starts, unless
    // the command line names it.
    static DisplayPlatform Choose(int argc, const char *const *argv);
};

// Whether the toolkit, once started, runs on Wayland: its Wayland platforms
// are all named "wayland" or "wayland-" and the kind of buffers that they use.
bool OnWayland();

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
