#ifndef MAPPEDBUFFER_H
#define MAPPEDBUFFER_H

#include <cstddef>

// A buffer of bytes in a mapping of its own, given back to the system when the
// buffer goes. Not from the heap: the C library keeps a large block that has
// been freed once and raises its threshold for mapping blocks of their own,
// so that a file buffer of the heap would stay with the process after its
// load.
class MappedBuffer
{
public:
    MappedBuffer() = default;
    ~MappedBuffer();
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;

    // Maps a fresh buffer of size bytes (uninitialised as far as the caller
    // knows) in place of the one held; false, and no buffer, when the system
    // refuses the mapping.
    bool Map(std::size_t size);
    unsigned char *Data() const { return m_data; }

private:
    void Unmap();

    unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
};

#endif
