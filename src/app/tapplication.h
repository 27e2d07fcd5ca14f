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
    // The teardown after a normal end: the windows go and the toolkit shuts
    // down; main's own return then gives the exit status.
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

private:
    class GuardedApplication;

    // Ends the process with the given status: the windows go, the toolkit
    // shuts down (ShutDown), and the process ends through exit(), so that
    // what runs at exit (the flush of standard output, the leak check of a
    // sanitized build) runs on every platform. The one way the program ends
    // other than main's return after Run.
    [[noreturn]] void EndProcess(int status);
    void HandleMessage();
    void AddForm(std::unique_ptr<TForm> form);
    // After Cancel, or a failure while a failure is being reported: no
    // handler runs again, the windows go and every event loop ends; Run,
    // once the event delivery that reported has returned to it, ends the
    // process with ExitAfterReport.
    void StopAfterReport();
    // Frees the windows in reverse order of creation, then the toolkit; the
    // difference between the platforms lives here (tapplication.cpp).
    void ShutDown();
    [[noreturn]] static void UncaughtFailure();

    std::unique_ptr<GuardedApplication> m_toolkit;
    std::vector<std::unique_ptr<TForm>> m_components;
    TForm *m_mainForm = nullptr;
    QIcon m_icon;
    bool m_terminated = false;
    bool m_initialized = false;
    bool m_reportInProgress = false;
    // StopAfterReport has run: the process ends once Run has the control.
    bool m_ending = false;
    // EndProcess has begun: a failure from here on ends the process at once.
    bool m_endingProcess = false;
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
