#ifndef TPICTURE_H
#define TPICTURE_H

#include "base/tdescription.h"
#include "graphics/tgraphic.h"

#include <QString>
#include <functional>
#include <memory>

// The picture of a picture view: holds at most one picture, replaced only
// after its successor has been read and decoded completely.
class TPicture
{
public:
    TPicture();
    ~TPicture();

    // Null until a picture has been loaded.
    const TGraphic *Graphic() const { return m_graphic.get(); }
    // The file the picture came from, as it was given; empty for a picture
    // from a window description.
    QString FileName() const { return m_fileName; }

    // Opens the file under a shared lock, chooses the picture kind by the
    // extension, reads and decodes it, and only then replaces the picture.
    // Fails with EFOpenError, EInvalidGraphic, EReadError, Exception "JPEG
    // error", or EOutOfMemory when the file, the picture's pixels or the
    // decoder's buffers do not fit in memory, and then leaves the picture as
    // it was.
    void LoadFromFile(const QString &fileName);
    // Loads the picture that a window description carries.
    void LoadFromStored(const TStoredGraphic &stored);

    // Told after every change of the picture.
    std::function<void()> OnChange;

private:
    void Replace(std::unique_ptr<TGraphic> graphic);

    std::unique_ptr<TGraphic> m_graphic;
    QString m_fileName;
};

#endif
