// Feeds arbitrary bytes to the JPEG decoder: it must fail cleanly or decode,
// never crash, leak or hang.

#include "app/exception.h"
#include "graphics/jpegdecoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

namespace {

struct HeaderProbe
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf escape{};
};

[[noreturn]] void Escape(j_common_ptr info)
{
    std::longjmp(static_cast<HeaderProbe *>(info->client_data)->escape, 1);
}

void Silent(j_common_ptr, int) {}

// The frame size that the header promises, or 0 when there is no header.
std::uint64_t PromisedPixels(const std::uint8_t *data, std::size_t size)
{
    HeaderProbe probe;
    probe.info.err = jpeg_std_error(&probe.errors);
    probe.errors.error_exit = Escape;
    probe.errors.emit_message = Silent;
    probe.info.client_data = &probe;
    std::uint64_t pixels = 0;
    if (!setjmp(probe.escape)) {
        jpeg_create_decompress(&probe.info);
        jpeg_mem_src(&probe.info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&probe.info, TRUE);
        pixels = std::uint64_t(probe.info.image_width) * probe.info.image_height;
    }
    jpeg_destroy_decompress(&probe.info);
    return pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Legal giant frames only cost time and memory; they are not what this
    // looks for.
    if (PromisedPixels(data, size) > (std::uint64_t(1) << 22))
        return 0;
    try {
        const QImage image = DecodeJpeg(data, size);
        if (image.isNull())
            __builtin_trap();
    } catch (const Exception &) {
    }
    return 0;
}
