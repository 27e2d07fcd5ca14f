#ifndef TFONT_H
#define TFONT_H

#include "controls/tgraphicsobject.h"

// The part of a control's font that the program changes: its colour, the
// toolkit's default for the control's kind until it is set.
class TFont : public TGraphicsObject
{
public:
    TFont() : TGraphicsObject(clDefault) {}
};

#endif
