#include "base/exception.h"

// Kept out of line so that the return address names the code that raised the
// failure.
__attribute__((noinline)) Exception::Exception(const QString &message)
    : m_message(message), m_utf8(message.toUtf8()), m_address(__builtin_return_address(0))
{
}
