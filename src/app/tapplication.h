#ifndef TAPPLICATION_H
#define TAPPLICATION_H

#include <QIcon>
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
    bool ShowMainForm() const { return m_showMainForm; }
    bool CaptureExceptions() const { return m_captureExceptions; }
    QString Title() const { return m_title; }
    QIcon Icon() const { return m_icon; }

    // Ends the process with the given status, through the teardown.
    [[noreturn]] void Halt(int exitCode);

private:
    class WidgetSet;

    void HandleMessage();
    void AddForm(std::unique_ptr<TForm> form);
    void Teardown();
    [[noreturn]] static void UncaughtFailure();

    std::unique_ptr<WidgetSet> m_widgetSet;
    std::vector<std::unique_ptr<TForm>> m_components;
    TForm *m_mainForm = nullptr;
    QString m_title;
    QIcon m_icon;
    bool m_terminated = false;
    bool m_showMainForm = true;
    bool m_captureExceptions = true;
    bool m_initialized = false;
    bool m_reportInProgress = false;
    bool m_reportsOff = false;
    bool m_halting = false;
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
