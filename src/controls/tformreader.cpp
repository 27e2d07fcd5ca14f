// Building a window from its description: the control factory, the stored
// properties of the window, and the binding of handlers and fields by name.
// The window's own behaviour is in tform.cpp.
#include "controls/tform.h"

#include "controls/tbutton.h"
#include "controls/timage.h"
#include "controls/tlabel.h"
#include "controls/tpanel.h"
#include "controls/tshape.h"

namespace {

// Creates a control of the named class as a child of the window; the window
// owns it.
TControl *CreateControl(std::string_view className, TForm *form)
{
    if (className == "TButton")
        return new TButton(form);
    if (className == "TPanel")
        return new TPanel(form);
    if (className == "TLabel")
        return new TLabel(form);
    if (className == "TShape")
        return new TShape(form);
    if (className == "TImage")
        return new TImage(form);
    throw Exception(QStringLiteral("Class %1 not found").arg(StoredText(className)));
}

} // namespace

void TForm::SetStoredProperty(const TStoredProperty &property)
{
    const std::string_view name = property.name;
    if (name == "Left")
        move(StoredValue<int>(property), y());
    else if (name == "Top")
        move(x(), StoredValue<int>(property));
    else if (name == "ClientWidth")
        resize(StoredValue<int>(property), height());
    else if (name == "ClientHeight")
        resize(width(), StoredValue<int>(property));
    else if (name == "OnCreate")
        OnCreate = NotifyMethod(StoredValue<TIdent>(property).name);
    else
        TControl::SetStoredProperty(property);
}

void TForm::ReadDescription(const TStoredForm &description)
{
    setObjectName(StoredText(description.name));
    for (const TStoredProperty &property : description.properties)
        SetStoredProperty(property);

    for (const TStoredComponent &component : description.components) {
        TControl *control = CreateControl(component.className, this);
        control->Widget()->setObjectName(StoredText(component.name));
        m_controls.push_back(control);
        control->ParentColorChanged(Color());
        for (const TStoredProperty &property : component.properties)
            control->SetStoredProperty(property);
        SetField(component.name, control);
    }

    // The focus chain follows the tab order; the toolkit's Tab key then skips
    // the controls without a tab stop.
    const std::vector<TControl *> order = TabOrderList();
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());

    for (TControl *control : m_controls)
        control->Loaded();
}

TNotifyEvent TForm::NotifyMethod(std::string_view name)
{
    MethodNotFound(name);
}

TMouseEvent TForm::MouseMethod(std::string_view name)
{
    MethodNotFound(name);
}

void TForm::SetField(std::string_view, TControl *)
{
    // A control without a field of its own is reached through Controls().
}

void TForm::MethodNotFound(std::string_view name) const
{
    throw Exception(
        QStringLiteral("Method %1 not found in %2").arg(StoredText(name), objectName()));
}

void TForm::FieldMismatch(TControl *control) const
{
    throw Exception(QStringLiteral("Field %1 of %2 has another class")
                        .arg(control->Widget()->objectName(), objectName()));
}
