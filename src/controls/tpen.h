#ifndef TPEN_H
#define TPEN_H

#include "controls/tgraphicsobject.h"

// The outline of a shape: a solid line, black and one pixel wide until they
// are set.
class TPen : public TGraphicsObject
{
public:
    TPen() : TGraphicsObject(clBlack) {}

    int Width() const { return m_width; }
    void SetWidth(int width) { Set(m_width, width); }

private:
    int m_width = 1;
};

#endif
