#ifndef TACCESSIBLEEXTENTS_H
#define TACCESSIBLEEXTENTS_H

// A workaround for a fault of the toolkit's accessibility bridge (Qt 6.4's
// AT-SPI bridge): asked where an object lies in window or parent coordinates
// (GetExtents, GetPosition and Contains with those coordinate types), it
// answers with the right place but a size grown by the window's place on the
// screen, as it moves the left and top edges of the screen rectangle by the
// window's (or parent's) corner and keeps the right and bottom ones. And at
// a desktop scale other than 1 it answers every coordinate type, and looks
// for the object at a point, in the window's logical pixels instead of the
// screen pixels that the X server and assistive technology count in.
//
// Installed, an object of ours stands in the bridge's place on the
// accessibility bus whenever assistive technology turns the bridge on: it
// answers those questions from the same screen rectangles as the bridge, at
// their own size, moved by the corner of the window's client area (or of the
// parent), in screen pixels; it turns a point of GetAccessibleAtPoint into
// the bridge's logical pixels, and hands every other message to the bridge
// unchanged.
//
// tst_bridgeextents asks a plain toolkit program, without this, for its
// extents and fails once the bridge answers right by itself: this file can
// go then.
void InstallAccessibleExtents();

#endif
