#ifndef TEVENTS_H
#define TEVENTS_H

#include <QFlags>
#include <QObject>
#include <functional>

// The sender of an event.
using TObject = QObject;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// The modifier keys and mouse buttons held, and the mark of a double, triple
// or quadruple click.
enum TShiftStateFlag {
    ssShift = 0x1,
    ssAlt = 0x2,
    ssCtrl = 0x4,
    ssLeft = 0x8,
    ssRight = 0x10,
    ssMiddle = 0x20,
    ssMeta = 0x40,
    ssDouble = 0x80,
    ssTriple = 0x100,
    ssQuad = 0x200,
};
Q_DECLARE_FLAGS(TShiftState, TShiftStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TShiftState)

using TNotifyEvent = std::function<void(TObject *sender)>;
using TMouseEvent =
    std::function<void(TObject *sender, TMouseButton button, TShiftState shift, int x, int y)>;

#endif
