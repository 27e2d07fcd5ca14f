#ifndef TGRAPHICSOBJECT_H
#define TGRAPHICSOBJECT_H

#include "controls/tcolor.h"

#include <functional>

// What a control's font, brush and pen have in common: a colour, and an owner
// that is told of every change so that it repaints.
class TGraphicsObject
{
public:
    TColor Color() const { return m_color; }
    void SetColor(TColor color) { Set(m_color, color); }

    std::function<void()> OnChange;

protected:
    explicit TGraphicsObject(TColor color) : m_color(color) {}
    // Writes a setting, and tells the owner when it changes.
    template <class T> void Set(T &setting, T value)
    {
        if (value == setting)
            return;
        setting = value;
        if (OnChange)
            OnChange();
    }

private:
    TColor m_color;
};

#endif
