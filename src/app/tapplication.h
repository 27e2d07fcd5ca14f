#ifndef TAPPLICATION_H
#define TAPPLICATION_H

#include <QIcon>
#include <QString>
#include <exception>
#include <memory>
#include <new>
#include <vector>

class QApplication;
class TForm;

// The application object: sets up the toolkit, creates the windows, runs the
// event loop with a guard around every event, reports the failures that
// escape a handler, and tears everything down at the end.
class TApplication
{
public:
    // Toolkit set-up. The command line goes to the toolkit unchanged.
    TApplication(int &argc, char **argv);
    // The teardown after a normal end.
    ~TApplication();
    TApplication(const TApplication &) = delete;
    TApplication &operator=(const TApplication &) = delete;

    void Initialize();
    // Creates a window of class T. The reference refers to the window before
    // its construction runs, and to nothing again if the construction fails.
    template <class T> void CreateForm(T *&reference);
    void Run();
    void Terminate();

    void HandleException(std::exception_ptr failure);
    void ShowException(const class Exception &failure);

    TForm *MainForm() const { return m_mainForm; }
    bool Terminated() const { return m_terminated; }
    // Run shows the main window; every failure is caught and reported. The
    // program never changes either.
    static constexpr bool ShowMainForm = true;
    static constexpr bool CaptureExceptions = true;

    // The exit statuses of an end that is not the normal one through Run.
    // Cancel in the error box, or a failure while a failure is being
    // reported: the user chose to end the program, or it cannot report, and
    // it ends at once, as quietly as a normal end.
    static constexpr int ExitAfterReport = 0;
    // A failure that no guard caught (it escaped even the event loop's):
    // reported, then the program ends with the status that marks a run-time
    // error of the program itself.
    static constexpr int ExitUncaughtFailure = 217;
    // The application's title: the program sets none, so the error box is
    // named after the program file.
    static QString Title() { return {}; }
    QIcon Icon() const { return m_icon; }

    // Ends the program at once after the error report (Cancel, or a failure
    // while a failure is being reported): its windows go, no handler runs
    // again, every event loop ends, and Run, once the event delivery that
    // reported has returned to it, tears down and ends the process with
    // ExitAfterReport.
    void EndAfterReport();
    // Ends the process with the given status, through the teardown.
    [[noreturn]] void Halt(int exitCode);

private:
    class GuardedApplication;

    void HandleMessage();
    void AddForm(std::unique_ptr<TForm> form);
    // Frees the windows and shuts the toolkit down; on Wayland, where the
    // toolkit's shutdown can hang, ends the process with exitCode instead.
    void Teardown(int exitCode);
    [[noreturn]] static void UncaughtFailure();

    std::unique_ptr<GuardedApplication> m_toolkit;
    std::vector<std::unique_ptr<TForm>> m_components;
    TForm *m_mainForm = nullptr;
    QIcon m_icon;
    bool m_terminated = false;
    bool m_initialized = false;
    bool m_reportInProgress = false;
    bool m_reportsOff = false;
    bool m_halting = false;
    bool m_ending = false;
};

// The program-wide application object.
extern TApplication *Application;

template <class T> void TApplication::CreateForm(T *&reference)
{
    struct FreeStorage
    {
        void operator()(void *storage) const { ::operator delete(storage); }
    };
    std::unique_ptr<void, FreeStorage> storage(::operator new(sizeof(T)));
    reference = static_cast<T *>(storage.get());
    try {
        new (storage.get()) T();
    } catch (...) {
        reference = nullptr;
        throw;
    }
    storage.release();
    AddForm(std::unique_ptr<TForm>(reference));
}

#endif
