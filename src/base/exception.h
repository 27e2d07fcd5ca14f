#ifndef EXCEPTION_H
#define EXCEPTION_H

#include <QByteArray>
#include <QString>
#include <exception>

// The program's failures. Every failure that leaves an event handler ends up
// in the error report of the application object, which shows its message.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message);

    const QString &Message() const { return m_message; }
    // The code address at which the failure was raised, for the report on
    // standard output.
    const void *Address() const { return m_address; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    const void *m_address;
};

// A silent failure: it ends the handler but is never shown.
class EAbort : public Exception
{
public:
    using Exception::Exception;
};

class EStreamError : public Exception
{
public:
    using Exception::Exception;
};

class EFOpenError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};

class EReadError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};

class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

class EOutOfMemory : public Exception
{
public:
    using Exception::Exception;
};

// The memory is there, but another program's load holds it for the while.
class EMemoryBusy : public Exception
{
public:
    using Exception::Exception;
};

#endif
