#include "memory/picturememory.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;

// From this length on a mapping is large: it starts on a huge page, and as
// the spare it is freed lazily.
constexpr std::size_t kLarge = std::size_t(8) << 20;

// The first bytes of a mapping hold its header, so that the image's cleanup
// can give it back; the pixels follow, aligned for any use.
constexpr std::size_t kHeader = 64;

struct Mapping
{
    void *base = nullptr;
    std::size_t length = 0;
    // Its pages were freed lazily since they were last written.
    bool lazy = false;
};

// What the first bytes of a mapping hold.
struct Header
{
    std::size_t length;
    bool lazy;
};
static_assert(sizeof(Header) <= kHeader);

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

// Whether the system can hand lazily freed pages that have been written
// again back to the process's own lists (MADV_PAGEOUT, Linux 5.4 on); an
// advice of no length tells whether the system knows it.
bool CanRelist(void *base)
{
    static const bool known = ::madvise(base, 0, MADV_PAGEOUT) == 0;
    return known;
}

// A fresh mapping of length bytes. A large one starts on a huge page
// boundary, so that every huge page of it can be one (and stays one when the
// spare is given back lazily).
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
    Mapping released{base, static_cast<const Header *>(base)->length};
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    if (spare.mapping.length >= released.length) {
        Unmap(released);
        return;
    }
    // The pages of a large spare are the system's whenever it needs them;
    // without lazy freeing they would stay with the process for good. A
    // small spare is kept as it is.
    if (released.length >= kLarge) {
        if (!CanRelist(released.base) ||
            ::madvise(released.base, released.length, MADV_FREE) != 0) {
            Unmap(released);
            return;
        }
        released.lazy = true;
    }
    Unmap(std::exchange(spare.mapping, released));
}

// The bytes of the mapping's pages that are in memory.
std::size_t ResidentBytes(const Mapping &mapping)
{
    std::vector<unsigned char> pages((mapping.length + kPage - 1) / kPage);
    if (::mincore(mapping.base, mapping.length, pages.data()) != 0)
        return mapping.length;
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

std::size_t HeldSpareBytes()
{
    Spare &spare = TheSpare();
    const std::lock_guard guard(spare.lock);
    if (!spare.mapping.base || spare.mapping.lazy)
        return 0;
    return ResidentBytes(spare.mapping);
}

QImage MapPicture(int width, int height)
{
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    const std::size_t unit = kHeader + bytes >= kLarge ? kHugePage : kPage;
    const std::size_t length = (kHeader + bytes + unit - 1) / unit * unit;
    const Mapping mapping = Take(length);
    if (!mapping.base)
        return QImage();
    // Written again on every use: the system may have dropped the page.
    *static_cast<Header *>(mapping.base) = Header{mapping.length, mapping.lazy};
    QImage image(static_cast<uchar *>(mapping.base) + kHeader, width, height, qsizetype(width) * 4,
                 QImage::Format_RGB32, Release, mapping.base);
    if (image.isNull())
        Release(mapping.base);
    return image;
}

void Written(const QImage &image)
{
    if (image.isNull())
        return;
    auto *const base = const_cast<uchar *>(image.constBits()) - kHeader;
    auto *const header = reinterpret_cast<Header *>(base);
    if (!header->lazy)
        return;
    header->lazy = false;
    // The pages written: the header's and the pixels'. Those of the spare
    // beyond them stay lazily freed.
    const std::size_t written =
        (kHeader + std::size_t(image.sizeInBytes()) + kPage - 1) / kPage * kPage;
    ::madvise(base, std::min(written, header->length), MADV_PAGEOUT);
}

} // namespace PictureMemory
