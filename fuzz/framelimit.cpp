/*
 * Reads a JPEG's header without decoding any pixels and adds up the memory that the whole frame
 * could need. Errors leave libjpeg by a jump back into FrameFits, where the sum is then still 0
 * and so fits.
 */
#include "framelimit.h"

#include <csetjmp>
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

} // namespace

bool FrameFits(const std::uint8_t *data, std::size_t size)
{
    HeaderProbe probe;
    probe.info.err = jpeg_std_error(&probe.errors);
    // Set before jpeg_create_decompress, which can fail too; libjpeg's own error_exit would end
    // the process.
    probe.errors.error_exit = Escape;
    probe.errors.emit_message = Silent;
    probe.info.client_data = &probe;
    std::uint64_t bytes = 0;
    if (!setjmp(probe.escape)) {
        jpeg_create_decompress(&probe.info);
        jpeg_mem_src(&probe.info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&probe.info, TRUE);
        // For 6000 x 4000 in 4:2:0, 96,000,000 bytes of pixels, then 562,500 blocks of 128 bytes.
        bytes = std::uint64_t(probe.info.image_width) * probe.info.image_height * 4;
        for (int c = 0; c < probe.info.num_components; ++c) {
            const jpeg_component_info &component = probe.info.comp_info[c];
            bytes += std::uint64_t(component.width_in_blocks) * component.height_in_blocks *
                     sizeof(JBLOCK);
        }
    }
    jpeg_destroy_decompress(&probe.info);
    return bytes <= kFrameMemoryLimit;
}
