#ifndef ERRORREPORT_H
#define ERRORREPORT_H

#include <QByteArray>
#include <QString>

// The error policy of the program, whose parts live here and in the
// application object (tapplication.h):
// - every handler is called through CallHandler (base/handlerguard.h); its
//   failure goes to TApplication::HandleException, and so does a failure that
//   leaves any other delivery of an event, and one that leaves Run's turn;
// - an EAbort is silent; every other failure shows the error box with its
//   message, OK to go on, Cancel to end the program with status 0;
// - a failure while a failure is being reported ends the program with 0; one
//   that nothing caught is reported and ends it with 217;
// - where no box can be shown (before Initialize, after Terminate) the report
//   goes to standard output.
// This file holds the texts of those reports.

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
