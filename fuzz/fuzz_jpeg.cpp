// Feeds arbitrary bytes to the JPEG decoder: it must decode them or fail with
// one of its errors, never crash, leak, hang or overrun a buffer.

#include "base/exception.h"
#include "framelimit.h"
#include "graphics/jpegdecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!FrameFits(data, size))
        return 0;
    try {
        const QImage image = DecodeJpeg(data, size);
        if (image.isNull())
            __builtin_trap();
    } catch (const Exception &) {
    }
    return 0;
}
