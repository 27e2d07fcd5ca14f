#include "graphics/jpegdecoder.h"

#include "base/exception.h"
#include "graphics/decodingwork.h"
#include "memory/memorypolicy.h"
#include "memory/picturememory.h"

#include <algorithm>
#include <cstdint>
#include <jerror.h>
#include <memory>

namespace {

// Rows asked of the library per call; more than any row group has.
constexpr JDIMENSION kRowsPerRead = 16;

// The start-of-image marker, with which JPEG data begins.
constexpr unsigned char kStartOfImage[] = {0xFF, 0xD8};

// The library's layout of the 32-bit image pixel 0xffRRGGBB in memory.
constexpr J_COLOR_SPACE kPixelLayout =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

[[noreturn]] void JpegError()
{
    throw Exception(QStringLiteral("JPEG error"));
}

QString OutOfMemoryMessage(int width, int height)
{
    return QStringLiteral("Not enough memory for a picture of %1 x %2 pixels")
        .arg(width)
        .arg(height);
}

[[noreturn]] void OutOfMemory(int width, int height)
{
    throw EOutOfMemory(OutOfMemoryMessage(width, height));
}

// The pixel memory of the picture that the decoder is about to produce,
// allocated only when the memory policy finds room for it; the decoder's own
// buffers, the whole coefficient store of a progressive picture among them,
// then get what is left.
QImage AllocatePicture(jpeg_decompress_struct &info)
{
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const qint64 left = ClaimRoom(qint64(width) * height * 4, OutOfMemoryMessage(width, height));
    QImage image = PictureMemory::MapPicture(width, height);
    if (image.isNull())
        OutOfMemory(width, height);
    if (left != kNoMemoryLimit)
        info.mem->max_memory_to_use = long(std::max<qint64>(1, left));
    return image;
}

// Four-component pictures come out as CMYK; files with an Adobe marker store
// the inks inverted, as Photoshop writes them.
void CmykToRgb(const JSAMPLE *cmyk, QRgb *rgb, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgb[x] = qRgb((c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
    }
}

} // namespace

bool IsJpegStart(const unsigned char *start, std::size_t size)
{
    return size >= sizeof kStartOfImage &&
           std::equal(kStartOfImage, kStartOfImage + sizeof kStartOfImage, start);
}

void CheckJpegStart(const unsigned char *start, std::size_t size)
{
    const std::size_t count = std::min(size, sizeof kStartOfImage);
    if (!std::equal(start, start + count, kStartOfImage))
        JpegError();
}

JpegDecompressor::JpegDecompressor()
{
    info.err = jpeg_std_error(&m_errors);
    m_errors.error_exit = Escape;
    m_errors.emit_message = IgnoreMessage;
    m_errors.output_message = IgnoreOutput;
    info.client_data = this;
}

JpegDecompressor::~JpegDecompressor()
{
    if (m_created)
        jpeg_destroy_decompress(&info);
}

void JpegDecompressor::Escape(j_common_ptr common)
{
    std::longjmp(static_cast<JpegDecompressor *>(common->client_data)->m_escape, 1);
}

// The library reads the header from a window of the data that ends
// kHeaderBytes past what it has read besides what it passed over, or at the
// end of the data: a refill before the end means that it has read them all.
boolean JpegDecompressor::FillHeader(j_decompress_ptr decompress)
{
    const auto *self = static_cast<JpegDecompressor *>(decompress->client_data);
    if (self->m_window != self->m_end)
        ERREXIT(decompress, JERR_BAD_LENGTH);
    return self->m_fill(decompress);
}

void JpegDecompressor::SkipHeader(j_decompress_ptr decompress, long count)
{
    auto *self = static_cast<JpegDecompressor *>(decompress->client_data);
    jpeg_source_mgr &source = *decompress->src;
    if (count > 0 && self->m_window != self->m_end) {
        const std::size_t skipped =
            std::min(std::size_t(count), std::size_t(self->m_end - source.next_input_byte));
        self->m_skipped += skipped;
        self->m_window = self->m_data + std::min(std::size_t(self->m_end - self->m_data),
                                                 self->m_skipped + DecodingWork::kHeaderBytes);
        source.next_input_byte += skipped;
        source.bytes_in_buffer = std::size_t(self->m_window - source.next_input_byte);
        count -= long(skipped);
    }
    self->m_skip(decompress, count);
}

bool JpegDecompressor::ReadHeader(const unsigned char *data, std::size_t size)
{
    m_data = data;
    m_end = data + size;
    m_window = data + std::min(size, DecodingWork::kHeaderBytes);
    return Run([&] {
        jpeg_create_decompress(&info);
        m_created = true;
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        m_fill = info.src->fill_input_buffer;
        m_skip = info.src->skip_input_data;
        info.src->fill_input_buffer = FillHeader;
        info.src->skip_input_data = SkipHeader;
        info.src->bytes_in_buffer = std::size_t(m_window - data);
        jpeg_read_header(&info, TRUE);
        // The rest of the data, all of it, when the header is read within it.
        info.src->fill_input_buffer = m_fill;
        info.src->skip_input_data = m_skip;
        if (m_window != m_end)
            info.src->bytes_in_buffer = std::size_t(m_end - info.src->next_input_byte);
    });
}

QImage DecodeJpeg(const unsigned char *data, std::size_t size)
{
    JpegDecompressor d;
    bool fourComponents = false;
    const bool started = d.ReadHeader(data, size) && d.Run([&] {
        fourComponents = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
        // Gray, YCbCr and RGB pictures come out in the image's own pixel
        // format, so no second pass touches the pixels.
        d.info.out_color_space = fourComponents ? JCS_CMYK : kPixelLayout;
        jpeg_calc_output_dimensions(&d.info);
    });
    // Arithmetic coding is refused, as the common web browsers refuse it,
    // before any of the file's scan data is decoded; so is a file that asks
    // for more decoding work than its frame allows.
    if (!started || d.info.arith_code ||
        !DecodingWork::WithinBudget(d.info, d.info.src->next_input_byte,
                                    d.info.src->bytes_in_buffer))
        JpegError();

    QImage image = AllocatePicture(d.info);
    std::unique_ptr<JSAMPLE[]> cmykRow;
    if (fourComponents)
        cmykRow = std::make_unique_for_overwrite<JSAMPLE[]>(std::size_t(d.info.output_width) * 4);
    const bool inverted = d.info.saw_Adobe_marker;

    uchar *const pixels = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const bool finished = d.Run([&] {
        jpeg_start_decompress(&d.info);
        while (d.info.output_scanline < d.info.output_height) {
            const JDIMENSION y = d.info.output_scanline;
            if (fourComponents) {
                JSAMPROW rows[] = {cmykRow.get()};
                jpeg_read_scanlines(&d.info, rows, 1);
                CmykToRgb(cmykRow.get(), reinterpret_cast<QRgb *>(pixels + qsizetype(y) * stride),
                          d.info.output_width, inverted);
            } else {
                // Several rows at a time: the library then upsamples a whole
                // row group straight into the picture instead of through a
                // row of its own.
                JSAMPROW rows[kRowsPerRead];
                const JDIMENSION count =
                    std::min<JDIMENSION>(kRowsPerRead, d.info.output_height - y);
                for (JDIMENSION i = 0; i < count; ++i)
                    rows[i] = reinterpret_cast<JSAMPLE *>(pixels + qsizetype(y + i) * stride);
                jpeg_read_scanlines(&d.info, rows, count);
            }
        }
        jpeg_finish_decompress(&d.info);
    });
    if (!finished) {
        // The decoder's buffers did not fit in what was left.
        if (d.ErrorCode() == JERR_NO_BACKING_STORE || d.ErrorCode() == JERR_OUT_OF_MEMORY)
            OutOfMemory(int(d.info.output_width), int(d.info.output_height));
        JpegError();
    }
    return image;
}
