#ifndef PICTUREFILE_H
#define PICTUREFILE_H

#include "graphics/filename.h"
#include "memory/mappedbuffer.h"

#include <QString>
#include <algorithm>
#include <cstddef>

// A picture file, opened for reading and held under a shared advisory lock
// until it is closed. The file is closed when the object goes.
class PictureFile
{
public:
    // Fails with EFOpenError when the file cannot be opened or another
    // process holds an exclusive lock on it.
    explicit PictureFile(const QString &fileName);
    ~PictureFile();
    PictureFile(const PictureFile &) = delete;
    PictureFile &operator=(const PictureFile &) = delete;

    // The bytes read first, which tell the kind of a file: as many as JPEG's
    // start-of-image marker has (jpegdecoder.h).
    static constexpr std::size_t kStartBytes = 2;

    // Takes the file's size and reads its first kStartBytes bytes (all of a
    // shorter file) without reading further. Fails with EReadError when it
    // yields fewer bytes.
    void ReadStart();
    const unsigned char *Start() const { return m_start; }
    std::size_t StartSize() const { return std::min(m_size, kStartBytes); }

    // Reads the whole file (the start first, if that has not been read), its
    // length taken from its size, into a buffer whose memory is claimed first
    // (memorypolicy.h) and given back when the object goes. Fails with
    // EOutOfMemory or EMemoryBusy when the claim fails, with EReadError when
    // the file yields fewer bytes.
    void ReadAll();
    const unsigned char *Data() const { return m_data.Data(); }
    // The file's size, known once its start has been read.
    std::size_t Size() const { return m_size; }

private:
    // Reads count bytes into buffer; fails with EReadError when the file
    // yields fewer.
    void Read(unsigned char *buffer, std::size_t count);

    int m_fd = -1;
    bool m_started = false;
    unsigned char m_start[kStartBytes] = {};
    MappedBuffer m_data;
    std::size_t m_size = 0;
};

#endif
