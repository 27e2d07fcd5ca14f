#ifndef TACCESSIBLE_H
#define TACCESSIBLE_H

class TControl;

// The accessibility policy: how the window reaches a screen reader.
//
// - Role: each kind of control has one (push button, panel, label, image for
//   the picture view and the shape, frame for the window); this file gives it.
// - Name: a control's name is what TControl::AccessibleName gives: the
//   caption for buttons, panels and labels, or what the window puts in the
//   control's OnGetAccessibleName. The lamp window adds meaning there: the
//   lamp reads "Lampe: an" or "Lampe: aus", the picture "Bild: " and its
//   file. A control whose name may have changed calls AccessibleNameChanged,
//   which tells assistive technology only of a real change.
// - Actions: buttons offer a press, which clicks them, and the focus; the
//   framed panel that reacts to presses offers a press too, which runs the
//   panel's click as a mouse press would; nothing else acts. Every action
//   runs once the call has returned, and none while a modal window of
//   another, such as the error box, stands in front of the control's window:
//   that window takes no input from assistive technology then, as from the
//   mouse and the keyboard.
// - States: a panel that the arrow keys can reach says that it can take the
//   focus, besides saying when it has it.
// - Places: a control's rectangle in window coordinates, and in its parent's,
//   is its rectangle on the screen moved by the corner of its window (or
//   parent), at the same size; taccessibleextents.h answers those questions
//   on the accessibility bus in front of the toolkit's bridge, which grows
//   the size by the window's place on the screen.
// - Order and presence: this file lists a window's controls in reading order
//   and leaves empty labels out (AccessibleListChanged).
// - Description: this file adds none; a control has the one that its window
//   sets on it (the lamp window says what a press on its panel does).
// - Speech and braille: a label's new text is told as a message
//   (AnnounceText), since a screen reader speaks neither a label's name
//   change nor its text change when the label does not have the focus. The
//   message holds its text as a line of static text inside it, from which a
//   screen reader also builds its braille line and the entry in its list of
//   messages; its own name stays empty.
// - The end: the process ends only once what it has sent assistive
//   technology has reached the bus (FlushAccessibility), above all the answer
//   to the press of "Ende" that ends it.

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

// Returns once everything that the program has sent on the accessibility bus
// so far has reached the bus: the toolkit's bridge hands its answers to a
// thread of the toolkit's D-Bus module, which writes them out later, so an
// answer given just before the process ends (the press that ends it) would
// be lost with the process, and the screen reader that asked would get an
// error instead. A call of ours to the bus, made after them on the same
// connection, comes back only after the bus has read them. Waits at most a
// second for a bus that does not answer; does nothing where no assistive
// technology turned the bridge on.
void FlushAccessibility();

#endif
