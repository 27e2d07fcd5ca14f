#ifndef TFORM_H
#define TFORM_H

#include "controls/tcontrol.h"
#include "controls/tevents.h"

#include <QRect>
#include <QWidget>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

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

    // The controls in the order of their creation.
    const std::vector<TControl *> &Controls() const { return m_controls; }
    // Moves the focus to the next or previous control in tab order, tab stop
    // or not, wrapping around.
    void SelectNext(TControl *current, bool forward);

    // The handlers that a description may bind, by name.
    virtual TNotifyEvent NotifyMethod(std::string_view name);
    virtual TMouseEvent MouseMethod(std::string_view name);

    TNotifyEvent OnCreate;

protected:
    void ReadDescription(const TStoredForm &description);
    // Stores a created control in the window's field of that name.
    virtual void SetField(std::string_view name, TControl *control);

    void Changed() override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

    template <class Window, class Method> struct TPublishedMethod
    {
        std::string_view name;
        Method Window::*method;
    };
    template <class Window, std::size_t N>
    TNotifyEvent FindNotifyMethod(const TPublishedMethod<Window, void(TObject *)> (&table)[N],
                                  std::string_view name);
    template <class Window, std::size_t N>
    TMouseEvent FindMouseMethod(
        const TPublishedMethod<Window, void(TObject *, TMouseButton, TShiftState, int, int)> (
            &table)[N],
        std::string_view name);

    struct TPublishedField
    {
        std::string_view name;
        void (*assign)(TForm &form, TControl *control);
    };
    // Assigns a control to a field `T *Form::*`, checking its class.
    template <auto Field> static void AssignField(TForm &form, TControl *control);
    template <std::size_t N>
    void AssignFieldByName(const TPublishedField (&table)[N], std::string_view name,
                           TControl *control);

private:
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
    [[noreturn]] void FieldMismatch(TControl *control) const;

    static inline CloseHook s_closeHook = nullptr;
    std::vector<TControl *> m_controls;
    bool m_shown = false;
    // Set while a window moved onto a screen waits for its frame.
    std::optional<OnScreen> m_onScreen;
};

template <class Window, std::size_t N>
TNotifyEvent TForm::FindNotifyMethod(const TPublishedMethod<Window, void(TObject *)> (&table)[N],
                                     std::string_view name)
{
    for (const auto &entry : table) {
        if (entry.name == name) {
            Window *form = static_cast<Window *>(this);
            return [form, method = entry.method](TObject *sender) { (form->*method)(sender); };
        }
    }
    MethodNotFound(name);
}

template <class Window, std::size_t N>
TMouseEvent TForm::FindMouseMethod(
    const TPublishedMethod<Window, void(TObject *, TMouseButton, TShiftState, int, int)> (
        &table)[N],
    std::string_view name)
{
    for (const auto &entry : table) {
        if (entry.name == name) {
            Window *form = static_cast<Window *>(this);
            return [form, method = entry.method](TObject *sender, TMouseButton button,
                                                 TShiftState shift, int x, int y) {
                (form->*method)(sender, button, shift, x, y);
            };
        }
    }
    MethodNotFound(name);
}

namespace tform_detail {
template <class M> struct FieldTraits;
template <class Window, class T> struct FieldTraits<T * Window::*>
{
    using FormType = Window;
    using ControlType = T;
};
} // namespace tform_detail

template <auto Field> void TForm::AssignField(TForm &form, TControl *control)
{
    using Traits = tform_detail::FieldTraits<decltype(Field)>;
    auto *typed = dynamic_cast<typename Traits::ControlType *>(control);
    if (!typed)
        form.FieldMismatch(control);
    static_cast<typename Traits::FormType &>(form).*Field = typed;
}

template <std::size_t N>
void TForm::AssignFieldByName(const TPublishedField (&table)[N], std::string_view name,
                              TControl *control)
{
    for (const auto &entry : table) {
        if (entry.name == name) {
            entry.assign(*this, control);
            return;
        }
    }
    TForm::SetField(name, control);
}

#endif
