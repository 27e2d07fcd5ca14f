#include "app/tapplication.h"

#include "app/displaycheck.h"
#include "app/errorbox.h"
#include "app/errorreport.h"
#include "app/iconfile.h"
#include "app/screenscale.h"
#include "base/exception.h"
#include "base/handlerguard.h"
#include "controls/taccessible.h"
#include "controls/tform.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <vector>

Q_LOGGING_CATEGORY(lcReport, "helmo.report", QtWarningMsg)

TApplication *Application = nullptr;

namespace {

// The toolkit that stays up to the end on Wayland (ShutDown), held where the
// leak check of a sanitized build finds it.
QApplication *volatile StandingToolkit = nullptr;

} // namespace

// The toolkit's application object. The controls call their handlers inside
// a guard of their own (CallHandler), so a handler's failure never reaches the
// toolkit; this guard around every delivery of an event is the last net for
// anything else, so that a failure never ends the loop.
class TApplication::GuardedApplication : public QApplication
{
public:
    GuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Once the application object is gone nothing reports any more.
        if (!Application)
            return QApplication::notify(receiver, event);
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            Application->HandleException(std::current_exception());
            return true;
        }
    }
};

TApplication::TApplication(int &argc, char **argv)
{
    Application = this;
    if (CaptureExceptions)
        std::set_terminate(&TApplication::UncaughtFailure);

    // The window at the desktop's scale (screenscale.h).
    ScreenScale::FollowDesktop();
    // X11 where an X server is at hand, as the stored position holds there
    // only (displaycheck.h says when Wayland).
    const DisplayPlatform platform = DisplayPlatform::Choose(argc, argv);
    {
        const DisplayCheck check(argc > 0 ? argv[0] : nullptr, platform);
        m_toolkit = std::make_unique<GuardedApplication>(argc, argv);
    }
    // Closing a window never ends the program by itself: only Terminate does,
    // when the main window is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    TForm::SetCloseHook([](TForm *closed) {
        if (Application->MainForm() != closed)
            return false;
        Application->Terminate();
        return true;
    });
    // A failure that leaves a handler goes to the error report.
    SetHandlerFailureSink(
        [](std::exception_ptr failure) { Application->HandleException(failure); });
    SetHandlersEnabled(true);
}

TApplication::~TApplication()
{
    SetHandlerFailureSink(nullptr);
    TForm::SetCloseHook(nullptr);
    ShutDown();
    Application = nullptr;
}

void TApplication::Initialize()
{
    m_terminated = false;
    m_initialized = true;

    m_icon = ReadIconFile(QStringLiteral(":/MAINICON"));
    QApplication::setWindowIcon(m_icon);
    // A Wayland compositor finds the program's menu entry, and with it its
    // name and icon, by the app id that the windows carry: the entry's name,
    // without ".desktop". Under X11 the windows' WM_CLASS (the program
    // file's name) matches the entry's StartupWMClass, and this changes
    // nothing there.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.helmo"));
}

void TApplication::AddForm(std::unique_ptr<TForm> form)
{
    TForm *created = form.get();
    m_components.push_back(std::move(form));
    created->AfterConstruction();
    if (!m_mainForm)
        m_mainForm = created;
    created->winId(); // the native window, still hidden
}

void TApplication::Run()
{
    if (m_ending)
        EndProcess(ExitAfterReport);
    if (m_mainForm && ShowMainForm) {
        m_mainForm->show();
        m_mainForm->raise();
        m_mainForm->activateWindow();
    }
    do {
        try {
            HandleMessage();
        } catch (...) {
            HandleException(std::current_exception());
        }
    } while (!m_terminated);
    if (m_ending)
        EndProcess(ExitAfterReport);
}

// One turn of the event loop.
void TApplication::HandleMessage()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (m_terminated)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::Terminate()
{
    m_terminated = true;
    QCoreApplication::quit();
}

void TApplication::HandleException(std::exception_ptr failure)
{
    if (m_ending)
        return;
    if (m_reportInProgress) {
        qCDebug(lcReport) << "a failure while a failure was being reported";
        StopAfterReport();
        return;
    }
    m_reportInProgress = true;
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    try {
        std::rethrow_exception(failure);
    } catch (const EAbort &) {
        // silent
    } catch (const Exception &shown) {
        qCDebug(lcReport) << "failure:" << shown.Message();
        ShowException(shown);
    } catch (const std::exception &foreign) {
        const Exception shown(QString::fromUtf8(foreign.what()));
        qCDebug(lcReport) << "failure:" << shown.Message();
        ShowException(shown);
    } catch (...) {
        const QByteArray report = StandardOutputReport(nullptr, nullptr);
        std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
        std::fflush(stdout);
    }
    m_reportInProgress = false;
}

void TApplication::ShowException(const Exception &failure)
{
    if (m_ending)
        return;
    if (m_terminated || !m_initialized) {
        const QByteArray report = StandardOutputReport(failure.Address(), &failure.Message());
        std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
        std::fflush(stdout);
        return;
    }
    const QString title =
        Title().isEmpty() ? ErrorBoxTitle(QCoreApplication::applicationFilePath()) : Title();
    if (ShowErrorBox(title, ErrorBoxText(failure.Message()), m_mainForm) || m_ending)
        return;
    StopAfterReport();
}

// The process does not end here, deep inside the event delivery that
// reported: the toolkit's Wayland platform has been seen to wait there for
// ever for a read of the display that its own dispatch, further down the
// stack, had begun. Run ends it once the delivery has returned.
void TApplication::StopAfterReport()
{
    m_ending = true;
    m_terminated = true;
    SetHandlersEnabled(false);
    for (const std::unique_ptr<TForm> &form : m_components)
        form->hide();
    QCoreApplication::exit(ExitAfterReport);
}

void TApplication::EndProcess(int status)
{
    m_endingProcess = true;
    ShutDown();
    std::fflush(stdout);
    std::exit(status);
}

// Frees the windows in reverse order of creation, each hidden first, then
// shuts the toolkit down.
//
// On Wayland the toolkit stays up instead, reachable to the end, and the
// process ends with it: its shutdown there can wait for ever. Its thread that
// reads the display may quit without giving back a read of the display that
// the main thread had begun for it (when the thread has not run since, as on
// a loaded machine), and its other reader thread then waits for that read
// for ever. Once the windows are gone, the compositor frees whatever else the
// program holds there when the connection closes with the process.
void TApplication::ShutDown()
{
    while (!m_components.empty()) {
        std::unique_ptr<TForm> form = std::move(m_components.back());
        m_components.pop_back();
        if (form.get() == m_mainForm)
            m_mainForm = nullptr;
        form->hide();
    }
    // Assistive technology gets what it was told, whatever happens to the
    // toolkit now.
    FlushAccessibility();
    if (m_toolkit && OnWayland())
        StandingToolkit = m_toolkit.release();
    m_toolkit.reset();
}

// The process-wide handler for a failure that no guard catches.
void TApplication::UncaughtFailure()
{
    const std::exception_ptr failure = std::current_exception();
    if (!failure || !Application)
        std::abort();
    // A failure while the process ends cannot end it the same way again.
    if (Application->m_endingProcess) {
        std::fflush(stdout);
        std::_Exit(ExitAfterReport);
    }
    if (Application->m_reportInProgress)
        Application->EndProcess(ExitAfterReport);
    qCDebug(lcReport) << "a failure that nothing caught";
    Application->HandleException(failure);
    Application->EndProcess(Application->m_ending ? ExitAfterReport : ExitUncaughtFailure);
}
