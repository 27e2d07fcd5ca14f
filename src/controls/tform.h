#ifndef TFORM_H
#define TFORM_H

#include "controls/tcontrol.h"
#include "controls/tevents.h"

#include <QRect>
#include <QWidget>
#include <optional>
#include <string_view>
#include <vector>

// Whether a modal window other than the widget's own, such as the error box,
// stands in front of the widget's window: that window then takes no input
// from any source, the window manager's close and assistive technology's
// actions included, as from the mouse and the keyboard.
bool BehindModalWindow(const QWidget *widget);

// A window built from a window description: its controls lie at fixed places
// in the client area, it paints its background in its colour, and closing it
// goes through Close.
class TForm : public QWidget, public TControl
{
    Q_OBJECT

public:
    TForm();
    ~TForm() override;

    // Asks CloseQuery, then hands the window to the close hook, which ends
    // the program when it is the main window; any other window hides.
    void Close();
    // The application installs the hook: it answers whether closing this
    // window ended the program (nullptr removes it).
    using CloseHook = bool (*)(TForm *closed);
    static void SetCloseHook(CloseHook hook);
    virtual bool CloseQuery() { return true; }

    // Runs the create hook; a failure in it is reported and creation goes on.
    void AfterConstruction();

    void SetCaption(const QString &caption) override;
    void SetStoredProperty(const TStoredProperty &property) override;
    // Once the whole description has been read: the focus chain follows the
    // tab order, and every control is told that it is loaded.
    void Loaded() override;

    // The controls in the order of their creation.
    const std::vector<TControl *> &Controls() const { return m_controls; }
    // Moves the focus to the next or previous control in tab order, tab stop
    // or not, wrapping around.
    void SelectNext(TControl *current, bool forward);

    // The handlers that a description may bind, by name; a window without
    // handlers of its own binds none and fails.
    virtual TNotifyEvent NotifyMethod(std::string_view name);
    virtual TMouseEvent MouseMethod(std::string_view name);

    TNotifyEvent OnCreate;

protected:
    // Stores a created control in the window's field of that name; a window
    // without fields reaches its controls through Controls().
    virtual void SetField(std::string_view name, TControl *control);

    void Changed() override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The description reader creates the controls and stores them in their
    // fields (controls/tformreader.h).
    friend void ReadDescription(TForm &form, const TStoredForm &description);

    // The controls that have a place in the tab order, in that order.
    std::vector<TControl *> TabOrderList() const;
    // Moves a window that would lie wholly outside every screen onto one.
    void KeepOnScreen();
    // A window moved onto a screen: its stored place and the screen's area.
    struct OnScreen
    {
        QPoint place;
        QRect area;
    };
    QPoint FramePlace(const OnScreen &onScreen) const;
    [[noreturn]] void MethodNotFound(std::string_view name) const;

    static inline CloseHook s_closeHook = nullptr;
    std::vector<TControl *> m_controls;
    bool m_shown = false;
    // Set while a window moved onto a screen waits for its frame.
    std::optional<OnScreen> m_onScreen;
};

#endif
