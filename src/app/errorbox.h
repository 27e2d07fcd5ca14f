#ifndef ERRORBOX_H
#define ERRORBOX_H

#include <QString>

class QWidget;

// Shows the application's error box (critical icon, "OK" and "Cancel",
// application-modal) and waits in a nested loop for the answer. Returns true
// for OK; Cancel, Escape and closing the box count as false.
//
// Under X11 (Xwayland included) the box has no parent window and stands in
// the middle of the screen. On Wayland a window without a parent is one of
// its own to the compositor: a click on the main window gives that the
// keyboard, where it does nothing while the box is up, and the compositor may
// raise the main window over the box or place the box anywhere. There the
// box is a child (xdg_toplevel.set_parent) of the window that was active when
// it came, or of mainWindow when none was (a press action of assistive
// technology while another program has the keyboard), which the compositor
// keeps it above. When a click moves the keyboard to another window of the
// program while the box is up (mutter and KWin do that; Weston gives it to
// the clicked window's child, the box, itself), the box asks for it back.
bool ShowErrorBox(const QString &title, const QString &text, QWidget *mainWindow);

#endif
