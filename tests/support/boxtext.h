#ifndef BOXTEXT_H
#define BOXTEXT_H

#include "app/errorreport.h"

#include <QString>

// The text that the error box shows for a failure's message: the error
// report's text, whose wording tst_errorreport asserts, laid out in lines as
// the box shows it.
inline QString ShownBoxText(const QString &message)
{
    return ErrorBoxText(message).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

#endif
