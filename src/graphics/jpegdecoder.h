#ifndef JPEGDECODER_H
#define JPEGDECODER_H

#include <QImage>
#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>

// Decodes JPEG data at full size with the library's default settings straight
// into an opaque 32-bit image. Every fatal error of the library fails with
// Exception "JPEG error"; its warnings are ignored. A picture whose pixel
// memory cannot be had fails with EOutOfMemory, and so does one whose
// decoder buffers (the whole coefficient store of a progressive picture among
// them) do not fit in the memory left beside its pixels.
QImage DecodeJpeg(const unsigned char *data, std::size_t size);

// JPEG data begins with the start-of-image marker FF D8, and with nothing
// else: the decoder refuses any other start, and takes what follows the
// marker for the rest of the data, so the marker alone tells JPEG data.

// Whether the bytes begin with the whole start-of-image marker: the contents
// of a file are JPEG data.
bool IsJpegStart(const unsigned char *start, std::size_t size);

// Fails with Exception "JPEG error" when the first bytes of a file (size of
// them, fewer for a shorter file) are not the start of the marker, which the
// decoder would refuse.
void CheckJpegStart(const unsigned char *start, std::size_t size);

// The library's decompressor over JPEG data in memory, with the error manager
// that every reader of JPEG data here uses: warnings are ignored, and a fatal
// error of the library ends the stage that is running (Run) with false. The
// library jumps out of the stage, so a stage holds no objects that need
// destroying.
class JpegDecompressor
{
public:
    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor &) = delete;
    JpegDecompressor &operator=(const JpegDecompressor &) = delete;

    // Creates the decompressor over the data and reads its header up to the
    // first scan; false when the library fails, and when it reads more of the
    // header than DecodingWork::kHeaderBytes (decodingwork.h). The rest of the
    // data, from where the library stands, is then in its source.
    bool ReadHeader(const unsigned char *data, std::size_t size);

    // Runs a stage of the decompression; false when the library failed in it.
    template <class Stage> bool Run(Stage &&stage)
    {
        if (setjmp(m_escape))
            return false;
        stage();
        return true;
    }

    // The library's code of the fatal error that ended the last stage.
    int ErrorCode() const { return m_errors.msg_code; }

    jpeg_decompress_struct info{};

private:
    [[noreturn]] static void Escape(j_common_ptr common);
    static boolean FillHeader(j_decompress_ptr decompress);
    static void SkipHeader(j_decompress_ptr decompress, long count);
    static void IgnoreMessage(j_common_ptr, int) {}
    static void IgnoreOutput(j_common_ptr) {}

    jpeg_error_mgr m_errors{};
    std::jmp_buf m_escape{};
    bool m_created = false;
    // While the header is read: the data, its end, the end of the window that
    // the library reads from, the bytes that it has passed over and the
    // source's own refill and skip.
    const unsigned char *m_data = nullptr;
    const unsigned char *m_end = nullptr;
    const unsigned char *m_window = nullptr;
    std::size_t m_skipped = 0;
    boolean (*m_fill)(j_decompress_ptr) = nullptr;
    void (*m_skip)(j_decompress_ptr, long) = nullptr;
};

#endif
