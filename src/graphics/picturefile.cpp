#include "graphics/picturefile.h"

#include "base/exception.h"
#include "memory/memorypolicy.h"

#include <cerrno>
#include <fcntl.h>
#include <iconv.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
        const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(buffer, qsizetype(out - buffer));
        if (done == std::size_t(-1) && errno != E2BIG) {
            // Skip the character that cannot be converted.
            result.append('?');
            ++in;
            --inLeft;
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
    static const QByteArray charset = [] {
        const QByteArray locale = LocaleName();
        return LocaleIsUtf8(locale) ? QByteArray() : LocaleCharset(locale);
    }();
    return charset;
}

// The text of a name as handed to the operating system, for messages.
QString SystemFileNameText(const QByteArray &name)
{
    const QByteArray &charset = SystemCharset();
    if (charset.isEmpty())
        return QString::fromUtf8(name);
    return QString::fromUtf8(Convert(name, "UTF-8", charset.constData()));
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
    if (extension.contains(QLatin1Char('/')) || extension.contains(QLatin1Char('\\')))
        return QString();
    return extension;
}

bool LocaleIsUtf8(const QByteArray &locale)
{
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

PictureFile::PictureFile(const QString &fileName)
{
    const QByteArray name = SystemFileName(fileName);
    // Not blocking: a named pipe must not stall the open.
    do {
        m_fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (m_fd < 0 && errno == EINTR);

    if (m_fd >= 0) {
        int locked;
        do {
            locked = ::flock(m_fd, LOCK_SH | LOCK_NB);
        } while (locked < 0 && errno == EINTR);
        // Another process holds an exclusive lock: the open fails. Any other
        // failure of the lock (a file system without locks) is ignored.
        if (locked < 0 && (errno == EWOULDBLOCK || errno == EAGAIN || errno == EDEADLK)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    if (m_fd < 0) {
        throw EFOpenError(
            QStringLiteral("Unable to open file \"%1\"").arg(SystemFileNameText(name)));
    }
}

PictureFile::~PictureFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // gives up the lock as well
}

void PictureFile::Read(unsigned char *buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(m_fd, buffer + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw EReadError(QStringLiteral("Stream read error"));
        done += std::size_t(got);
    }
}

void PictureFile::ReadStart()
{
    if (m_started)
        return;
    struct stat status;
    if (::fstat(m_fd, &status) < 0)
        throw EReadError(QStringLiteral("Stream read error"));
    // Pipes and devices report no size and so read as empty; a folder
    // reports one but yields no bytes, which is a read error.
    m_size = std::size_t(status.st_size);
    Read(m_start, StartSize());
    m_started = true;
}

void PictureFile::ReadAll()
{
    ReadStart();
    const std::size_t size = m_size;
    if (size == 0)
        return;
    // Reading touches every byte of the buffer: memory that the system only
    // promised would end the process on the way.
    const auto outOfMemory = [size] {
        return EOutOfMemory(
            QStringLiteral("Not enough memory to read a file of %1 bytes").arg(size));
    };
    if (!RoomFor(qint64(size)))
        throw outOfMemory();
    m_data.reset(new (std::nothrow) unsigned char[size]);
    if (!m_data)
        throw outOfMemory();
    std::copy(m_start, m_start + StartSize(), m_data.get());
    Read(m_data.get() + StartSize(), size - StartSize());
}
