#ifndef SYSTEMREAD_H
#define SYSTEMREAD_H

#include <cstddef>
#include <sys/types.h>

// One read(2) of up to count bytes from a file descriptor, started again
// whenever a signal interrupts it before it has read anything. Returns what
// read returns: the bytes read, 0 at the end of the file, -1 on a failure
// (with errno set).
ssize_t ReadSome(int fd, void *buffer, std::size_t count);

#endif
