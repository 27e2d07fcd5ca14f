/*
 * Turns a stored window description into live widgets: the window's own properties come first,
 * then its controls one after another, and last the window's Loaded call.
 */
#include "controls/tformreader.h"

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

void ReadDescription(TForm &form, const TStoredForm &description)
{
    form.setObjectName(StoredText(description.name));
    for (const TStoredProperty &property : description.properties)
        form.SetStoredProperty(property);

    for (const TStoredComponent &component : description.components) {
        TControl *control = CreateControl(component.className, &form);
        // Named before SetField runs, because FieldMismatch reads this name back for its message.
        control->Widget()->setObjectName(StoredText(component.name));
        form.m_controls.push_back(control);
        // The window's colour goes in before the control's own properties, so a stored colour is
        // written over it and not the other way round.
        control->ParentColorChanged(form.Color());
        for (const TStoredProperty &property : component.properties)
            control->SetStoredProperty(property);
        form.SetField(component.name, control);
    }
    // Has to wait until the loop is done, since Loaded builds the focus chain from the tab orders
    // of all listed controls.
    form.Loaded();
}

void FieldMismatch(const TForm &form, const TControl &control)
{
    throw Exception(QStringLiteral("Field %1 of %2 has another class")
                        .arg(control.Widget()->objectName(), form.objectName()));
}
