/*
 * Repeats a read that fails with EINTR; other results, short counts included, pass through.
 */
#include "base/systemread.h"

#include <cerrno>
#include <unistd.h>

ssize_t ReadSome(int fd, void *buffer, std::size_t count)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, count);
    } while (got < 0 && errno == EINTR);
    return got;
}
