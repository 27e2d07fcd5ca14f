#ifndef TACCESSIBLE_H
#define TACCESSIBLE_H

class TControl;

// Makes the controls known to assistive technology, each with a fitting role
// and the name that its control gives: panels and labels their text, the
// picture view and the shape the name their window gives them. The framed
// panel that reacts to presses offers the press action. A window lists its
// controls in the order in which it reads, from top to bottom and from left
// to right; a label without text is left out. Installed once, when the first
// control is made; further calls do nothing.
void InstallAccessibleControls();

// A label came into the window's list of controls, as it got its text, or
// left it, as it lost its text.
void AccessibleListChanged(TControl *control, bool listed);

// Tells assistive technology, whatever has the focus, what the control now
// reads: a message that a screen reader speaks at once. The texts written in
// one turn of the event loop are told together when the turn is over, in the
// order in which the window reads; nothing is told while the window is hidden.
void AnnounceText(TControl *control);

#endif
