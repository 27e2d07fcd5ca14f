/*
 * Turns file names from QString into the bytes handed to the system and back, and picks out
 * extensions. The locale variables decide the character set once; SystemFileName and
 * SystemFileNameText share that result and go through iconv only when it isn't UTF-8.
 */
#include "graphics/filename.h"

#include <cerrno>
#include <iconv.h>

namespace {

// The character set of the user's locale: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG.
QByteArray LocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty())
            return value;
    }
    return QByteArray();
}

QByteArray LocaleCharset(const QByteArray &locale)
{
    // "de_DE.ISO-8859-15@euro" gives "ISO-8859-15"; without a dot the result is empty.
    const qsizetype dot = locale.indexOf('.');
    QByteArray charset = dot < 0 ? QByteArray() : locale.mid(dot + 1);
    const qsizetype modifier = charset.indexOf('@');
    if (modifier >= 0)
        charset.truncate(modifier);
    return charset;
}

// Converts between UTF-8 and another character set; characters that the
// target lacks become "?". Returns the input unchanged when the character set
// is unknown.
QByteArray Convert(const QByteArray &text, const char *to, const char *from)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1))
        return text;
    QByteArray result;
    char *in = const_cast<char *>(text.constData());
    std::size_t inLeft = std::size_t(text.size());
    char buffer[256];
    while (inLeft > 0) {
        char *out = buffer;
        std::size_t outLeft = sizeof buffer;
        // iconv itself moves in and out forward and lowers the counts. A full buffer (E2BIG) is no
        // failure: what fitted is appended and the next pass goes on from there.
        const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(buffer, qsizetype(out - buffer));
        if (done == std::size_t(-1) && errno != E2BIG) {
            // Skip the character that cannot be converted.
            result.append('?');
            ++in;
            --inLeft;
            // Drops the rest of a UTF-8 character, so that it leaves a single "?": of the bytes E2
            // 82 AC, the first is skipped above and the two continuation bytes here.
            while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                ++in;
                --inLeft;
            }
        }
    }
    iconv_close(converter);
    return result;
}

// Empty when file names go to the system in UTF-8.
const QByteArray &SystemCharset()
{
    // Worked out at the first call and kept, so later changes to the environment have no effect.
    static const QByteArray charset = [] {
        const QByteArray locale = LocaleName();
        return LocaleIsUtf8(locale) ? QByteArray() : LocaleCharset(locale);
    }();
    return charset;
}

bool IsAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QString FileExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString extension = fileName.mid(dot + 1);
    // A dot in a directory name doesn't count: "photos.old/cat" yields "old/cat" here, and so no
    // extension.
    if (extension.contains(QLatin1Char('/')) || extension.contains(QLatin1Char('\\')))
        return QString();
    return extension;
}

bool LocaleIsUtf8(const QByteArray &locale)
{
    // A locale that names no character set, such as "C" or an empty one, counts as UTF-8.
    if (!locale.contains('.'))
        return true;
    const QByteArray charset = LocaleCharset(locale).toUpper();
    return charset == "UTF-8" || charset == "UTF8";
}

QByteArray SystemFileName(const QString &fileName)
{
    if (IsAscii(fileName))
        return fileName.toLatin1();
    const QByteArray utf8 = fileName.toUtf8();
    const QByteArray &charset = SystemCharset();
    return charset.isEmpty() ? utf8 : Convert(utf8, charset.constData(), "UTF-8");
}

QString SystemFileNameText(const QByteArray &name)
{
    const QByteArray &charset = SystemCharset();
    if (charset.isEmpty())
        return QString::fromUtf8(name);
    // A "?" put in for a lost character can't be undone, so a name may not survive the trip both
    // ways.
    return QString::fromUtf8(Convert(name, "UTF-8", charset.constData()));
}
