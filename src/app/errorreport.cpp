/*
 * Builds the texts of error reports: the box's with carriage returns as line breaks, the standard
 * output's as UTF-8 with newlines and a cap on its length.
 */
#include "app/errorreport.h"

#include <QFileInfo>
#include <cstdio>

QString ErrorBoxText(const QString &message)
{
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text + QStringLiteral("\r\rPress OK to ignore and risk data corruption.\r"
                                 "Press Cancel to kill the program.");
}

QString ErrorBoxTitle(const QString &programFile)
{
    QString name = QFileInfo(programFile).fileName();
    // A name such as ".tool" is cut to nothing and takes the fallback.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name.isEmpty() ? QStringLiteral("Error") : name;
}

QByteArray StandardOutputReport(const void *address, const QString *message)
{
    char head[64];
    std::snprintf(head, sizeof head, "exception at 0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<quintptr>(address)));
    QByteArray text(head);
    if (message)
        text += ":\n" + message->toUtf8();
    if (!text.endsWith('.'))
        text += '.';
    // Cut at a character boundary, never inside a multi-byte sequence.
    constexpr qsizetype limit = 255;
    // The byte at cut is the first one dropped: a two-byte character at 254 and 255 moves the cut
    // to 254. The newline comes on top, so 256 bytes at most.
    if (text.size() > limit) {
        qsizetype cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text.at(cut)) & 0xC0) == 0x80)
            --cut;
        text.truncate(cut);
    }
    return text + '\n';
}
