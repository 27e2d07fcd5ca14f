#include "memory/mappedbuffer.h"

#include <sys/mman.h>

MappedBuffer::~MappedBuffer()
{
    Unmap();
}

bool MappedBuffer::Map(std::size_t size)
{
    Unmap();
    void *data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return false;
    // Huge pages: a buffer that is read into once costs the system a fault
    // for every page, which for small pages costs more than the read itself.
    ::madvise(data, size, MADV_HUGEPAGE);
    m_data = static_cast<unsigned char *>(data);
    m_size = size;
    return true;
}

void MappedBuffer::Unmap()
{
    if (m_data)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}
