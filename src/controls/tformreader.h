#ifndef TFORMREADER_H
#define TFORMREADER_H

#include "base/tdescription.h"
#include "controls/tevents.h"
#include "controls/tform.h"

#include <cstddef>
#include <string_view>

// The description reader: builds a window from its window description, and
// binds the handlers and fields that the description names to the window's
// own members, by name, through the tables that the window publishes.

// Sets the window's stored properties, creates its controls in the order of
// the description as children of the window, which owns them, sets their
// stored properties, stores each in the window's field of its name, and then
// tells the window that it is loaded. An unknown control class, property,
// handler or a field of another class fails with an Exception.
void ReadDescription(TForm &form, const TStoredForm &description);

// A handler that a window publishes under its name.
template <class Window, class Method> struct TPublishedMethod
{
    std::string_view name;
    Method Window::*method;
};

// The handler of that name in the window's table; a name that the table
// lacks is left to the window's base, which binds none.
template <class Window, std::size_t N>
TNotifyEvent FindNotifyMethod(Window &form,
                              const TPublishedMethod<Window, void(TObject *)> (&table)[N],
                              std::string_view name)
{
    for (const auto &entry : table) {
        if (entry.name == name)
            return
                [form = &form, method = entry.method](TObject *sender) { (form->*method)(sender); };
    }
    return form.TForm::NotifyMethod(name);
}

template <class Window, std::size_t N>
TMouseEvent FindMouseMethod(Window &form,
                            const TPublishedMethod<Window, void(TObject *, TMouseButton,
                                                                TShiftState, int, int)> (&table)[N],
                            std::string_view name)
{
    for (const auto &entry : table) {
        if (entry.name == name)
            return [form = &form, method = entry.method](TObject *sender, TMouseButton button,
                                                         TShiftState shift, int x, int y) {
                (form->*method)(sender, button, shift, x, y);
            };
    }
    return form.TForm::MouseMethod(name);
}

// A field of a window that holds one of its controls, published under its
// name.
struct TPublishedField
{
    std::string_view name;
    void (*assign)(TForm &form, TControl *control);
};

[[noreturn]] void FieldMismatch(const TForm &form, const TControl &control);

namespace tformreader_detail {
template <class M> struct FieldTraits;
template <class Window, class T> struct FieldTraits<T * Window::*>
{
    using FormType = Window;
    using ControlType = T;
};
} // namespace tformreader_detail

// Assigns a control to a field `T *Window::*`, checking its class.
template <auto Field> void AssignField(TForm &form, TControl *control)
{
    using Traits = tformreader_detail::FieldTraits<decltype(Field)>;
    auto *typed = dynamic_cast<typename Traits::ControlType *>(control);
    if (!typed)
        FieldMismatch(form, *control);
    static_cast<typename Traits::FormType &>(form).*Field = typed;
}

// Stores the control in the window's field of that name; a control without a
// field of its own is reached through the window's Controls().
template <std::size_t N>
void AssignFieldByName(TForm &form, const TPublishedField (&table)[N], std::string_view name,
                       TControl *control)
{
    for (const auto &entry : table) {
        if (entry.name == name) {
            entry.assign(form, control);
            return;
        }
    }
}

#endif
