#ifndef ERRORBOX_H
#define ERRORBOX_H

#include <QString>

// Shows the application's error box (critical icon, "OK" and "Cancel", no
// parent, application-modal) and waits in a nested loop for the answer.
// Returns true for OK; Cancel, Escape and closing the box count as false.
bool ShowErrorBox(const QString &title, const QString &text);

#endif
