/*
 * Picks the display platform from the environment, then guards the toolkit's start with a message
 * handler. Choose comes first, as the toolkit reads the variable that it sets; a DisplayCheck then
 * lives while the toolkit starts. Until it goes, messages collect in it, reached through s_current
 * because a message handler is a plain function, and a fatal one ends the process with the line
 * from Missing.
 */
#include "app/displaycheck.h"

#include <cstdio>
#include <cstdlib>

DisplayPlatform DisplayPlatform::Choose()
{
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty())
        return {named, true};
    // An empty variable counts as unset: DISPLAY empty and WAYLAND_DISPLAY "wayland-0" give
    // Wayland.
    const bool wayland =
        qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    DisplayPlatform chosen{wayland ? "wayland" : "xcb", false};
    qputenv("QT_QPA_PLATFORM", chosen.name);
    return chosen;
}

DisplayCheck::DisplayCheck(const char *programPath, const DisplayPlatform &platform)
    : m_platform(platform)
{
    const QByteArray path(programPath ? programPath : "");
    m_program = path.mid(path.lastIndexOf('/') + 1);
    s_current = this;
    m_previous = qInstallMessageHandler(&DisplayCheck::Handle);
}

DisplayCheck::~DisplayCheck()
{
    // Before the replay, or Handle would put each message back into the list being walked.
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
    for (const Held &message : m_held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (m_previous)
            m_previous(message.type, context, message.text);
        else
            qt_message_output(message.type, context, message.text);
    }
}

void DisplayCheck::Handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        // Copied, as the context's pointers need not outlive this call.
        s_current->m_held.push_back({type, QByteArray(context.category), text});
        return;
    }
    const QByteArray line = s_current->m_program + ": " + s_current->Missing() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing is open yet that needs closing, and the toolkit is half built:
    // end here, without unwinding through it.
    std::_Exit(1);
}

QByteArray DisplayCheck::Missing() const
{
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (m_platform.namedByUser && m_platform.name != "xcb")
        return "cannot start the display platform \"" + m_platform.name +
               "\" named in QT_QPA_PLATFORM";
    if (!m_platform.namedByUser && m_platform.name == "wayland")
        return "no X display to show the window on: DISPLAY is not set, and the Wayland "
               "display \"" +
               wayland + "\" cannot be used";
    // What is left here is X11, chosen or named by the user.
    if (display.isEmpty())
        return "no X display to show the window on: DISPLAY is not set";
    return "cannot connect to the X display \"" + display + "\"";
}
