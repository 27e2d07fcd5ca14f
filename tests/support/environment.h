#ifndef ENVIRONMENT_H
#define ENVIRONMENT_H

#include <QProcessEnvironment>
#include <QStringList>

// The caller's environment less the variables in unset, with the assignments
// in set ("NAME=value").
inline QProcessEnvironment Environment(const QStringList &unset, const QStringList &set = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : unset)
        environment.remove(name);
    for (const QString &assignment : set) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return environment;
}

#endif
