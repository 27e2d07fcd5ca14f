#ifndef FILENAME_H
#define FILENAME_H

#include <QByteArray>
#include <QString>

// File names as the picture loader reads them: the extension that chooses a
// picture's kind, and the name as the operating system gets it.

// The extension of a file name: the text after its last full stop, provided
// no "/" or "\" follows it; empty when there is none.
QString FileExtension(const QString &fileName);

// The file name as handed to the operating system: unchanged when it is ASCII
// or the locale is a UTF-8 one, otherwise converted to the locale's character
// set. The locale is looked at once, when first needed.
QByteArray SystemFileName(const QString &fileName);

// Whether a locale name (such as de_DE.ISO-8859-1) means UTF-8.
bool LocaleIsUtf8(const QByteArray &locale);

// The text of a name as handed to the operating system, for messages.
QString SystemFileNameText(const QByteArray &name);

#endif
