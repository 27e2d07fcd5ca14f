#ifndef TDESCRIPTION_H
#define TDESCRIPTION_H

#include <QString>
#include <initializer_list>
#include <string_view>
#include <variant>

// A window description: the window's stored properties, then its controls in
// the order of their creation, each with its stored properties. What is not
// stored keeps the control's default. Events are bound by handler name.

// An identifier: a handler's name or an enumeration value such as stCircle.
struct TIdent
{
    std::string_view name;
};

// A picture carried in the description: its class and the embedded bytes.
struct TStoredGraphic
{
    std::string_view className;
    std::string_view resource;
};

using TStoredValue = std::variant<int, bool, std::string_view, TIdent, TStoredGraphic>;

struct TStoredProperty
{
    std::string_view name;
    TStoredValue value;
};

struct TStoredComponent
{
    std::string_view className;
    std::string_view name;
    std::initializer_list<TStoredProperty> properties;
};

struct TStoredForm
{
    std::string_view className;
    std::string_view name;
    std::initializer_list<TStoredProperty> properties;
    std::initializer_list<TStoredComponent> components;
};

// A text of the description (UTF-8) as the controls hold it.
inline QString StoredText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

#endif
