#ifndef TACCESSIBLE_H
#define TACCESSIBLE_H

// Makes the controls known to assistive technology, each with a fitting role
// and the name that its control gives: panels and labels their text, the
// picture view and the shape the name their window gives them. The framed
// panel that reacts to presses offers the press action. Installed once, when
// the first control is made; further calls do nothing.
void InstallAccessibleControls();

#endif
