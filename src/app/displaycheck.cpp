/*
 * Settles which display platform the toolkit starts, and turns a failed start into one line on
 * stderr. Choose must run before the application object is built, since it may set QT_QPA_PLATFORM
 * for it. While a DisplayCheck lives, its message handler holds back what the toolkit says; a
 * fatal message ends the process with the reason from Missing, otherwise the destructor passes the
 * held messages on. The handler finds its object through s_current, so checks must not overlap.
 */
#include "app/displaycheck.h"

#include <QByteArrayList>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

namespace {

// The toolkit's display options on a command line, read as the toolkit reads
// them: an option begins with "-" or "--"; the last one given holds; an
// option that takes a value takes the next argument, whatever it is.
struct DisplayOptions
{
    QByteArray platform;
    bool platformGiven = false;
    QByteArray display;
};

DisplayOptions ReadOptions(int argc, const char *const *argv)
{
    // The options that the toolkit and its X11 platform read with a value.
    static const QByteArrayList withValue = {"-platformpluginpath",
                                             "-platformtheme",
                                             "-qwindowgeometry",
                                             "-geometry",
                                             "-qwindowtitle",
                                             "-title",
                                             "-qwindowicon",
                                             "-icon",
                                             "-name",
                                             "-visual"};
    DisplayOptions options;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || argv[i][0] != '-')
            continue;
        QByteArray option(argv[i]);
        if (option.startsWith("--"))
            option.remove(0, 1);
        // An option in last place has no value and is ignored. In "-title -platform xcb" the title
        // is "-platform", and "xcb" is then passed over.
        const bool valueFollows = i + 1 < argc;
        if (option == "-platform" && valueFollows) {
            options.platform = argv[++i];
            options.platformGiven = true;
        } else if (option == "-display" && valueFollows) {
            options.display = argv[++i];
        } else if (withValue.contains(option) && valueFollows) {
            ++i;
        }
    }
    return options;
}

} // namespace

bool OnWayland()
{
    // The name is empty until the application object exists; the prefix also matches variants such
    // as "wayland-egl".
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool DisplayPlatform::IsX11() const
{
    // A name may carry the platform's options after ":".
    const qsizetype options = name.indexOf(':');
    // " XCB:a=b" is cut to " XCB" and compares as "xcb".
    return (options < 0 ? name : name.left(options)).trimmed().toLower() == "xcb";
}

// The first source that names a platform wins: -platform, then QT_QPA_PLATFORM, then the displays
// on offer.
DisplayPlatform DisplayPlatform::Choose(int argc, const char *const *argv)
{
    const DisplayOptions options = ReadOptions(argc, argv);
    DisplayPlatform chosen;
    // An empty -display leaves the choice to DISPLAY, as in X11's own library.
    chosen.xDisplayOnCommandLine = !options.display.isEmpty();
    chosen.xDisplay = chosen.xDisplayOnCommandLine ? options.display : qgetenv("DISPLAY");
    if (options.platformGiven) {
        chosen.name = options.platform;
        chosen.namedBy = NamedBy::CommandLine;
        return chosen;
    }
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty()) {
        chosen.name = named;
        chosen.namedBy = NamedBy::Environment;
        return chosen;
    }
    // Wayland is taken only without an X display. With both set, or neither, it is xcb, so that
    // Missing can then speak of DISPLAY.
    const bool wayland =
        chosen.xDisplay.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    chosen.name = wayland ? "wayland" : "xcb";
    qputenv("QT_QPA_PLATFORM", chosen.name);
    return chosen;
}

DisplayCheck::DisplayCheck(const char *programPath, const DisplayPlatform &platform)
    : m_platform(platform)
{
    const QByteArray path(programPath ? programPath : "");
    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole name.
    m_program = path.mid(path.lastIndexOf('/') + 1);
    s_current = this;
    m_previous = qInstallMessageHandler(&DisplayCheck::Handle);
}

DisplayCheck::~DisplayCheck()
{
    // Restored first, or the messages passed on below would come back to Handle and be held again.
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
        // The category is copied, as the context's pointers need not outlive this call.
        s_current->m_held.push_back({type, QByteArray(context.category), text});
        return;
    }
    const QByteArray line = s_current->m_program + ": " + s_current->Missing() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    // _Exit need not flush the streams, so buffered output could be lost without this.
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing is open yet that needs closing, and the toolkit is half built:
    // end here, without unwinding through it.
    std::_Exit(1);
}

// A platform other than X11 is blamed together with the place that named it; for X11 each case
// breaks out to the messages about the display at the end.
QByteArray DisplayCheck::Missing() const
{
    switch (m_platform.namedBy) {
    case DisplayPlatform::NamedBy::CommandLine:
        if (!m_platform.IsX11())
            return "cannot start the display platform \"" + m_platform.name +
                   "\" named by the option -platform";
        break;
    case DisplayPlatform::NamedBy::Environment:
        if (!m_platform.IsX11())
            return "cannot start the display platform \"" + m_platform.name +
                   "\" named in QT_QPA_PLATFORM";
        break;
    case DisplayPlatform::NamedBy::Program:
        if (!m_platform.IsX11())
            return "no X display to show the window on: DISPLAY is not set, and the Wayland "
                   "display \"" +
                   qgetenv("WAYLAND_DISPLAY") + "\" cannot be used";
        break;
    }
    if (m_platform.xDisplay.isEmpty())
        return "no X display to show the window on: DISPLAY is not set";
    return "cannot connect to the X display \"" + m_platform.xDisplay + "\"";
}
