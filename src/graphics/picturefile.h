#ifndef PICTUREFILE_H
#define PICTUREFILE_H

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>

// The extension of a file name: the text after its last full stop, provided
// no "/" or "\" follows it; empty when there is none.
QString FileExtension(const QString &fileName);

// The file name as handed to the operating system: unchanged when it is ASCII
// or the locale is a UTF-8 one, otherwise converted to the locale's character
// set. The locale is looked at once, when first needed.
QByteArray SystemFileName(const QString &fileName);

// Whether a locale name (such as de_DE.ISO-8859-1) means UTF-8.
bool LocaleIsUtf8(const QByteArray &locale);

// A picture file, opened for reading and held under a shared advisory lock
// until it is closed. The file is closed when the object goes.
class PictureFile
{
public:
    // Fails with EFOpenError when the file cannot be opened or another
    // process holds an exclusive lock on it.
    explicit PictureFile(const QString &fileName);
    ~PictureFile();
    PictureFile(const PictureFile &) = delete;
    PictureFile &operator=(const PictureFile &) = delete;

    // Reads the whole file, its length taken from its size. Fails with
    // EReadError when it yields fewer bytes.
    void ReadAll();
    const unsigned char *Data() const { return m_data.get(); }
    std::size_t Size() const { return m_size; }

private:
    int m_fd = -1;
    std::unique_ptr<unsigned char[]> m_data;
    std::size_t m_size = 0;
};

#endif
