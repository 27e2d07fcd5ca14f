/*
 * Compresses an image to a JPEG file through libjpeg, feeding it one RGB row at a time. The writer
 * prepares everything that owns memory or a file handle, then hands it to a helper that holds the
 * jump target for libjpeg's fatal errors. A failure comes back as false, with its text kept for
 * the caller to ask for afterwards.
 */
#include "jpegwriter.h"

#include <QFile>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Owns the compressor; libjpeg reports fatal errors by jumping back to
// the point set in `escape`.
struct Compressor
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf escape{};
    char message[JMSG_LENGTH_MAX]{};

    Compressor()
    {
        // The error manager has to be in place before jpeg_create_compress, which already reports
        // through it.
        info.err = jpeg_std_error(&errors);
        errors.error_exit = &Compressor::fail;
        info.client_data = this;
        jpeg_create_compress(&info);
    }
    ~Compressor() { jpeg_destroy_compress(&info); }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    // Replaces libjpeg's default handler, which would end the process. The message is formatted
    // before the jump, while the error details are still at hand, and write() picks it up from the
    // struct.
    static void fail(j_common_ptr common)
    {
        auto *self = static_cast<Compressor *>(common->client_data);
        common->err->format_message(common, self->message);
        std::longjmp(self->escape, 1);
    }
};

void configure(jpeg_compress_struct &info, const QImage &image, int quality)
{
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space and overwrite quality and sampling, so they
    // come after the former and before the latter.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);

    // Defaults already give YCbCr with the luma sampled 2x2; say so plainly.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }

    info.write_JFIF_header = TRUE;
    info.JFIF_major_version = 1;
    info.JFIF_minor_version = 1;
    info.density_unit = 1;
    info.X_density = 96;
    info.Y_density = 96;
    info.optimize_coding = FALSE;
}

// Kept apart from the owning objects: everything here survives a jump back
// to setjmp untouched.
bool compress(Compressor &compressor, std::FILE *file, const QImage &rgb, std::vector<JSAMPLE> &row,
              int quality)
{
    // setjmp returns 0 when first called and 1 when fail() jumps back here.
    if (setjmp(compressor.escape))
        return false;

    jpeg_compress_struct &info = compressor.info;
    jpeg_stdio_dest(&info, file);
    configure(info, rgb, quality);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, which ends the loop.
        const uchar *line = rgb.constScanLine(int(info.next_scanline));
        // Copies the pixels without the padding of the QImage row: 166 pixels are 498 bytes in a
        // 500-byte line. libjpeg also takes a non-const row pointer.
        std::copy(line, line + row.size(), row.begin());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

} // namespace

JpegWriter::JpegWriter(int quality) : m_quality(quality) {}

bool JpegWriter::write(const QImage &image, const QString &fileName) const
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // Allocated here and not in compress(), since a longjmp would skip its destructor there.
    std::vector<JSAMPLE> row(std::size_t(rgb.width()) * 3);

    FilePointer file(std::fopen(QFile::encodeName(fileName).constData(), "wb"));
    if (!file) {
        m_error = QStringLiteral("cannot open %1 for writing").arg(fileName);
        return false;
    }

    // Declared after the file, so it is destroyed first and the file is closed last.
    Compressor compressor;
    if (!compress(compressor, file.get(), rgb, row, m_quality)) {
        m_error = QString::fromLocal8Bit(compressor.message);
        return false;
    }
    return true;
}

QString JpegWriter::errorString() const
{
    return m_error;
}
