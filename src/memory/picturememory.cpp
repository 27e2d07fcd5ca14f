#include "memory/picturememory.h"

#include "memory/memorypolicy.h"

#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <utility>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;

// The first bytes of a mapping hold its length, so that the image's cleanup
// can give it back; the pixels follow, aligned for any use.
constexpr std::size_t kHeader = 64;

struct Mapping
{
    void *base = nullptr;
    std::size_t length = 0;
};

// The one spare mapping. Pictures are made and released on the GUI thread;
// the lock only keeps the spare sound should another thread ever release a
// copy of a picture.
struct Spare
{
    std::mutex lock;
    Mapping mapping;
};

Spare &TheSpare()
{
    static Spare spare;
    return spare;
}

void Unmap(const Mapping &mapping)
{
    if (mapping.base)
        ::munmap(mapping.base, mapping.length);
}

// A fresh mapping of length bytes. A large one starts on a huge page
// boundary, so that every huge page of it can be one (and stays one when the
// spare is given back lazily).
Mapping MapFresh(std::size_t length)
{
    const bool large = length >= std::size_t(kLargeAllocation);
    const std::size_t span = large ? length + kHugePage : length;
    void *raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return Mapping();
    if (!large)
        return Mapping{raw, length};
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (const std::size_t tail = span - (aligned - start) - length; tail > 0)
        ::munmap(reinterpret_cast<void *>(aligned + length), tail);
    Mapping mapping{reinterpret_cast<void *>(aligned), length};
    ::madvise(mapping.base, mapping.length, MADV_HUGEPAGE);
    return mapping;
}

// The spare if the length fits in it; otherwise a fresh mapping, with the
// spare given back before it is made.
Mapping Take(std::size_t length)
{
    Spare &spare = TheSpare();
    {
        const std::lock_guard guard(spare.lock);
        const Mapping held = std::exchange(spare.mapping, Mapping());
        if (held.length >= length)
            return held;
        Unmap(held);
    }
    return MapFresh(length);
}

// The cleanup of a mapped image: its memory becomes the spare, or goes back to
// the system when the spare held is larger.
void Release(void *base)
{
    const Mapping released{base, *static_cast<const std::size_t *>(base)};
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    if (spare.mapping.length >= released.length) {
        Unmap(released);
        return;
    }
    // The pages of a large spare are the system's whenever it needs them;
    // without lazy freeing they would stay with the process for good. A
    // small spare is kept as it is.
    if (released.length >= std::size_t(kLargeAllocation) &&
        ::madvise(released.base, released.length, MADV_FREE) != 0) {
        Unmap(released);
        return;
    }
    Unmap(std::exchange(spare.mapping, released));
}

} // namespace

namespace PictureMemory {

std::size_t SpareBytes()
{
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    return spare.mapping.length;
}

QImage MapPicture(int width, int height)
{
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    const std::size_t unit = kHeader + bytes >= std::size_t(kLargeAllocation) ? kHugePage : kPage;
    const std::size_t length = (kHeader + bytes + unit - 1) / unit * unit;
    const Mapping mapping = Take(length);
    if (!mapping.base)
        return QImage();
    // Written again on every use: the system may have dropped the page.
    *static_cast<std::size_t *>(mapping.base) = mapping.length;
    QImage image(static_cast<uchar *>(mapping.base) + kHeader, width, height, qsizetype(width) * 4,
                 QImage::Format_RGB32, Release, mapping.base);
    if (image.isNull())
        Release(mapping.base);
    return image;
}

} // namespace PictureMemory
