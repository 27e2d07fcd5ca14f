/*
 * Keeps a control's colour, font, caption and accessible name beside its toolkit widget, and calls
 * Changed for a repaint when a painted value changes. Stored properties arrive one at a time
 * through SetStoredProperty, which passes each to its setter or to the widget's geometry. While
 * the parent colour is on, the colour follows the window's; a different colour given to SetColor
 * ends that.
 */
#include "controls/tcontrol.h"

#include "controls/taccessible.h"
#include "controls/tform.h"

#include <QAccessible>
#include <QWidget>

TControl::TControl(QWidget *widget) : m_widget(widget)
{
    m_font.OnChange = [this] { Changed(); };
    InstallAccessibleControls();
}

TControl::~TControl() = default;

TForm *TControl::Form() const
{
    return dynamic_cast<TForm *>(m_widget->window());
}

void TControl::SetColor(TColor color)
{
    if (color == m_color)
        return;
    m_color = color;
    m_parentColor = false;
    Changed();
}

void TControl::SetParentColor(bool on)
{
    if (on == m_parentColor)
        return;
    m_parentColor = on;
    if (on) {
        // A window's own Form is itself, so this test keeps it from taking its colour from itself.
        if (TForm *form = Form(); form && form != dynamic_cast<TForm *>(this))
            ParentColorChanged(form->Color());
    }
}

void TControl::ParentColorChanged(TColor color)
{
    if (!m_parentColor || color == m_color)
        return;
    // m_parentColor stays on, so the window's next colour is taken too; going through SetColor
    // would end that.
    m_color = color;
    Changed();
}

void TControl::SetCaption(const QString &caption)
{
    if (caption == m_caption)
        return;
    m_caption = caption;
    Changed();
    AccessibleNameChanged();
}

QString TControl::AccessibleName() const
{
    return OnGetAccessibleName ? OnGetAccessibleName() : OwnAccessibleName();
}

QString TControl::ReadAccessibleName()
{
    m_knownName = AccessibleName();
    return *m_knownName;
}

void TControl::AccessibleNameChanged()
{
    if (!QAccessible::isActive())
        return;
    const QString name = AccessibleName();
    // Until a name has been read or announced, m_knownName holds none and differs even from an
    // empty name, so the first call announces.
    if (name == m_knownName)
        return;
    m_knownName = name;
    QAccessibleEvent event(m_widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void TControl::Changed()
{
    m_widget->update();
}

QColor TControl::PaintColor(QPalette::ColorRole defaultRole) const
{
    return ColorToQColor(m_color, m_widget->palette(), defaultRole);
}

QColor TControl::FontPaintColor(QPalette::ColorRole defaultRole) const
{
    return ColorToQColor(m_font.Color(), m_widget->palette(), defaultRole);
}

void TControl::SetStoredProperty(const TStoredProperty &property)
{
    const std::string_view name = property.name;
    // Each position or size property changes one number and keeps its partner: Left 8 on a control
    // at (0, 20) moves it to (8, 20).
    const QRect bounds = m_widget->geometry();
    if (name == "Left")
        m_widget->move(StoredValue<int>(property), bounds.y());
    else if (name == "Top")
        m_widget->move(bounds.x(), StoredValue<int>(property));
    else if (name == "Width")
        m_widget->resize(StoredValue<int>(property), bounds.height());
    else if (name == "Height")
        m_widget->resize(bounds.width(), StoredValue<int>(property));
    else if (name == "Caption")
        SetCaption(StoredText(StoredValue<std::string_view>(property)));
    else if (name == "TabOrder")
        m_tabOrder = StoredValue<int>(property);
    else if (name == "ParentColor")
        SetParentColor(StoredValue<bool>(property));
    else if (name == "ParentFont")
        SetParentFont(StoredValue<bool>(property));
    else if (name == "Color")
        SetColor(TColor(StoredValue<int>(property)));
    else if (name == "Font.Color")
        m_font.SetColor(TColor(StoredValue<int>(property)));
    else
        UnknownProperty(property);
}

void TControl::UnknownProperty(const TStoredProperty &property) const
{
    // One arg call fills both places, so a %2 inside the property name stays as it is.
    throw Exception(QStringLiteral("Unknown property %1 of %2")
                        .arg(StoredText(property.name), m_widget->objectName()));
}
