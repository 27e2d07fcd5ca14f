#include "graphics/jpegdecoder.h"

#include "base/exception.h"
#include "graphics/decodingwork.h"
#include "memory/memorypolicy.h"
#include "memory/picturememory.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>

namespace {

// Rows asked of the library per call; more than any row group has.
constexpr JDIMENSION kRowsPerRead = 16;

// The start-of-image marker, with which JPEG data begins.
constexpr unsigned char kStartOfImage[] = {0xFF, 0xD8};

// The library's layout of the 32-bit image pixel 0xffRRGGBB in memory.
constexpr J_COLOR_SPACE kPixelLayout =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// The decompressor with its error manager. A fatal error of the library jumps
// back to the setjmp of the stage that is running (see Run), so the stages
// hold no objects that need destroying.
struct Decompressor
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf escape{};
    bool created = false;
    // The decoding work that the file may still ask for, and the scans
    // counted against it so far.
    std::int64_t workLeft = 0;
    int countedScans = 0;

    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

Decompressor &Owner(j_common_ptr info)
{
    return *static_cast<Decompressor *>(info->client_data);
}

[[noreturn]] void FatalError(j_common_ptr info)
{
    std::longjmp(Owner(info).escape, 1);
}

void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

// The library's progress monitor. While it takes in the scans of a
// multi-scan file it calls this before every step, a step being a row of
// blocks of a scan or the markers up to the next scan; once the header of a
// new scan has been read, its work is counted before any of its data is
// decoded, and a file that asks for more than its budget fails.
void CountWork(j_common_ptr common)
{
    const auto *info = reinterpret_cast<j_decompress_ptr>(common);
    Decompressor &d = Owner(common);
    if (info->input_scan_number == d.countedScans)
        return;
    d.countedScans = info->input_scan_number;
    d.workLeft -= DecodingWork::CurrentScan(*info);
    if (d.workLeft < 0)
        FatalError(common);
}

// Runs one stage of the decompression; false when the library failed in it.
template <class Stage> bool Run(Decompressor &d, Stage &&stage)
{
    if (setjmp(d.escape))
        return false;
    stage();
    return true;
}

[[noreturn]] void JpegError()
{
    throw Exception(QStringLiteral("JPEG error"));
}

[[noreturn]] void OutOfMemory(int width, int height)
{
    throw EOutOfMemory(
        QStringLiteral("Not enough memory for a picture of %1 x %2 pixels").arg(width).arg(height));
}

// The pixel memory of the picture that the decoder is about to produce,
// allocated only when the memory policy finds room for it; the decoder's own
// buffers, the whole coefficient store of a progressive picture among them,
// then get what is left.
QImage AllocatePicture(jpeg_decompress_struct &info)
{
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const std::optional<qint64> left = RoomForPicture(qint64(width) * height * 4);
    if (!left)
        OutOfMemory(width, height);
    QImage image = PictureMemory::MapPicture(width, height);
    if (image.isNull())
        OutOfMemory(width, height);
    if (*left != kNoMemoryLimit)
        info.mem->max_memory_to_use = long(std::max<qint64>(1, *left));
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

QImage DecodeJpeg(const unsigned char *data, std::size_t size)
{
    Decompressor d;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = FatalError;
    d.errors.emit_message = IgnoreMessage;
    d.errors.output_message = IgnoreOutput;
    d.info.client_data = &d;
    d.progress.progress_monitor = CountWork;

    bool fourComponents = false;
    const bool started = Run(d, [&] {
        jpeg_create_decompress(&d.info);
        d.created = true;
        d.info.progress = &d.progress;
        jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&d.info, TRUE);
        fourComponents = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
        // Gray, YCbCr and RGB pictures come out in the image's own pixel
        // format, so no second pass touches the pixels.
        d.info.out_color_space = fourComponents ? JCS_CMYK : kPixelLayout;
        jpeg_calc_output_dimensions(&d.info);
    });
    // Arithmetic coding is refused, as the common web browsers refuse it,
    // before any of the file's scan data is decoded.
    if (!started || d.info.arith_code)
        JpegError();

    // The markers that follow, read as the library will read them, tell the
    // work of the whole file before its first scan is decoded, so a file over
    // its budget fails at once whatever its size; the count in CountWork
    // holds the budget should the library come to read the file otherwise.
    if (!DecodingWork::WithinBudget(d.info, d.info.src->next_input_byte,
                                    d.info.src->bytes_in_buffer))
        JpegError();
    d.workLeft = DecodingWork::Budget(d.info);

    QImage image = AllocatePicture(d.info);
    std::unique_ptr<JSAMPLE[]> cmykRow;
    if (fourComponents)
        cmykRow = std::make_unique_for_overwrite<JSAMPLE[]>(std::size_t(d.info.output_width) * 4);
    const bool inverted = d.info.saw_Adobe_marker;

    uchar *const pixels = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const bool finished = Run(d, [&] {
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
        if (d.errors.msg_code == JERR_NO_BACKING_STORE || d.errors.msg_code == JERR_OUT_OF_MEMORY)
            OutOfMemory(int(d.info.output_width), int(d.info.output_height));
        JpegError();
    }
    return image;
}
