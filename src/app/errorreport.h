#ifndef ERRORREPORT_H
#define ERRORREPORT_H

#include <QByteArray>
#include <QString>

// The text of the error box: the message with a full stop, a blank line and
// the two fixed lines, separated by carriage returns.
QString ErrorBoxText(const QString &message);

// The title of the error box when the application has no title of its own:
// the program file's name up to its last full stop, or "Error" when that
// leaves nothing.
QString ErrorBoxTitle(const QString &programFile);

// The report written to standard output when no box can be shown. Without a
// message it reports a raised object that is not a failure.
QByteArray StandardOutputReport(const void *address, const QString *message);

#endif
