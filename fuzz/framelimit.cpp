/*
 * Adds up pixel and coefficient memory from the JPEG header alone, before anything is decoded.
 */
#include "framelimit.h"

#include "graphics/jpegdecoder.h"

bool FrameFits(const std::uint8_t *data, std::size_t size)
{
    JpegDecompressor probe;
    if (!probe.ReadHeader(data, size))
        return true;
    // The cast makes the product 64 bits wide: 65500 x 65500 x 4 would overflow 32.
    std::uint64_t bytes = std::uint64_t(probe.info.image_width) * probe.info.image_height * 4;
    for (int c = 0; c < probe.info.num_components; ++c) {
        const jpeg_component_info &component = probe.info.comp_info[c];
        bytes +=
            std::uint64_t(component.width_in_blocks) * component.height_in_blocks * sizeof(JBLOCK);
    }
    return bytes <= kFrameMemoryLimit;
}
