#ifndef TCONTROL_H
#define TCONTROL_H

#include "base/exception.h"
#include "controls/tcolor.h"
#include "base/tdescription.h"
#include "controls/tfont.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;
class TForm;

// What every control of a window has besides its widget: a colour that may
// follow the window's, a font colour, a caption, a place in the tab order and
// the stored properties of the window description.
class TControl
{
public:
    explicit TControl(QWidget *widget);
    virtual ~TControl();
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;

    QWidget *Widget() const { return m_widget; }
    // The window that holds the control.
    TForm *Form() const;

    TColor Color() const { return m_color; }
    // Writing a colour turns ParentColor off, but only when the colour changes.
    void SetColor(TColor color);
    bool ParentColor() const { return m_parentColor; }
    void SetParentColor(bool on);
    bool ParentFont() const { return m_parentFont; }
    void SetParentFont(bool on) { m_parentFont = on; }
    TFont *Font() { return &m_font; }

    QString Caption() const { return m_caption; }
    virtual void SetCaption(const QString &caption);

    // -1 for a control that has no place in the tab order.
    int TabOrder() const { return m_tabOrder; }
    virtual bool TabStop() const { return false; }

    // The window's colour changed; a control with ParentColor on follows it.
    void ParentColorChanged(TColor color);

    // Sets one property of the window description; an unknown one fails.
    virtual void SetStoredProperty(const TStoredProperty &property);
    // Called once the whole description has been read.
    virtual void Loaded() {}

    // The name under which assistive technology knows the control: the one
    // that OnGetAccessibleName gives, or else the control's own.
    QString AccessibleName() const;
    // The name as assistive technology reads it, remembered as known there.
    QString ReadAccessibleName();
    // Names the control where only its window knows what it stands for; the
    // name may follow the control's state.
    std::function<QString()> OnGetAccessibleName;
    // Tells assistive technology of a new name, unless it knows it already.
    void AccessibleNameChanged();

protected:
    // The effective colour: the palette's role for clDefault.
    QColor PaintColor(QPalette::ColorRole defaultRole) const;
    QColor FontPaintColor(QPalette::ColorRole defaultRole) const;
    virtual void Changed();
    // The name the control gives itself: its caption.
    virtual QString OwnAccessibleName() const { return m_caption; }

    [[noreturn]] void UnknownProperty(const TStoredProperty &property) const;

private:
    QWidget *m_widget;
    TColor m_color = clDefault;
    bool m_parentColor = true;
    bool m_parentFont = true;
    TFont m_font;
    QString m_caption;
    int m_tabOrder = -1;
    // The name that assistive technology last read or was told.
    std::optional<QString> m_knownName;
};

// Reads the value of a stored property as the given type; a value of another
// type fails.
template <class T> const T &StoredValue(const TStoredProperty &property)
{
    if (const T *value = std::get_if<T>(&property.value))
        return *value;
    throw Exception(QStringLiteral("Invalid property value of %1").arg(StoredText(property.name)));
}

#endif
