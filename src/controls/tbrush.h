#ifndef TBRUSH_H
#define TBRUSH_H

#include "controls/tgraphicsobject.h"

// The fill of a shape: a solid colour, white until it is set.
class TBrush : public TGraphicsObject
{
public:
    TBrush() : TGraphicsObject(clWhite) {}
};

#endif
