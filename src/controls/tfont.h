#ifndef TFONT_H
#define TFONT_H

#include "controls/tcolor.h"

#include <functional>

// The part of a control's font that the program changes: its colour.
class TFont
{
public:
    TColor Color() const { return m_color; }
    void SetColor(TColor color)
    {
        if (color == m_color)
            return;
        m_color = color;
        if (OnChange)
            OnChange();
    }

    std::function<void()> OnChange;

private:
    TColor m_color = clDefault;
};

#endif
