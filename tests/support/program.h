#ifndef PROGRAM_H
#define PROGRAM_H

#include <QString>

// The program that a suite starts: the one that HELMO_PROGRAM names in the
// suite's environment, such as an installed /usr/bin/helmo, or else the one
// this build made.
inline QString HelmoProgram()
{
    return qEnvironmentVariable("HELMO_PROGRAM", QStringLiteral(HELMO_BUILT_PROGRAM));
}

#endif
