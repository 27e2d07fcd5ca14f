#include "memory/picturememory.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;

// From this length on a mapping starts on a huge page boundary, so that every
// huge page of it can be one, and as the spare it is freed lazily; a smaller
// spare is kept as it is, as lazy freeing would cost more than it saves.
constexpr std::size_t kLarge = std::size_t(8) << 20;

// The first bytes of a mapping hold its header, so that the image's cleanup
// can give it back; the pixels follow, aligned for any use.
constexpr std::size_t kHeader = 64;

struct Header
{
    std::size_t length;
};
static_assert(sizeof(Header) <= kHeader);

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
// boundary.
Mapping MapFresh(std::size_t length)
{
    const bool large = length >= kLarge;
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

// The cleanup of a mapped image: its memory becomes the spare, a large one
// freed lazily (the system takes its pages whenever it needs them, and until
// it does they are there to be written again), or goes back to the system
// when the spare held is larger.
void Release(void *base)
{
    const Header header = *static_cast<const Header *>(base);
    const Mapping released{base, header.length};
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    if (spare.mapping.length >= released.length ||
        (released.length >= kLarge && ::madvise(released.base, released.length, MADV_FREE) != 0)) {
        Unmap(released);
        return;
    }
    Unmap(std::exchange(spare.mapping, released));
}

// The bytes of the mapping's pages that are in memory.
std::size_t ResidentBytes(const Mapping &mapping)
{
    std::vector<unsigned char> pages((mapping.length + kPage - 1) / kPage);
    if (::mincore(mapping.base, mapping.length, pages.data()) != 0)
        return 0;
    std::size_t resident = 0;
    for (const unsigned char page : pages)
        resident += page & 1;
    return resident * kPage;
}

} // namespace

namespace PictureMemory {

std::size_t SpareBytes()
{
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    return spare.mapping.length;
}

std::size_t SpareResidentBytes()
{
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    return spare.mapping.base ? ResidentBytes(spare.mapping) : 0;
}

void GiveBackSpare()
{
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    Unmap(std::exchange(spare.mapping, Mapping()));
}

QImage MapPicture(int width, int height)
{
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    const std::size_t unit = kHeader + bytes >= kLarge ? kHugePage : kPage;
    const std::size_t length = (kHeader + bytes + unit - 1) / unit * unit;
    Mapping mapping;
    {
        Spare &spare = TheSpare();
        const std::lock_guard guard(spare.lock);
        mapping = std::exchange(spare.mapping, Mapping());
        // A spare of which the system has taken back pages that the picture
        // would use goes back too: the system splits huge pages to take them,
        // so their place would be written in small pages, where fresh memory
        // gets huge pages again.
        const std::size_t used = (kHeader + bytes + kPage - 1) / kPage * kPage;
        if (mapping.length < length ||
            (mapping.length >= kLarge && ResidentBytes(Mapping{mapping.base, used}) < used)) {
            Unmap(mapping);
            mapping = Mapping();
        }
    }
    if (!mapping.base)
        mapping = MapFresh(length);
    if (!mapping.base)
        return QImage();
    // Written again on every use: the system may have taken the page.
    *static_cast<Header *>(mapping.base) = Header{mapping.length};
    QImage image(static_cast<uchar *>(mapping.base) + kHeader, width, height, qsizetype(width) * 4,
                 QImage::Format_RGB32, Release, mapping.base);
    if (image.isNull())
        Release(mapping.base);
    return image;
}

} // namespace PictureMemory
