#include "graphics/tpicture.h"

#include "base/exception.h"
#include "graphics/jpegdecoder.h"
#include "graphics/picturefile.h"
#include "graphics/tjpegimage.h"
#include "memory/memorypolicy.h"

#include <QFile>

namespace {

// The picture kind registered for an extension, compared in lower case; null
// when no kind has it.
std::unique_ptr<TGraphic> GraphicForExtension(const QString &extension)
{
    const QString lower = extension.toLower();
    for (const char *jpeg : {"jpg", "jpeg", "jpe", "jfif"}) {
        if (lower == QLatin1String(jpeg))
            return std::make_unique<TJpegImage>();
    }
    return nullptr;
}

// The picture kind that recognises the contents; null when none does.
std::unique_ptr<TGraphic> GraphicForContents(const unsigned char *data, std::size_t size)
{
    if (IsJpegStart(data, size))
        return std::make_unique<TJpegImage>();
    return nullptr;
}

std::unique_ptr<TGraphic> GraphicForClass(std::string_view className)
{
    if (className == "TJpegImage")
        return std::make_unique<TJpegImage>();
    throw EInvalidGraphic(QStringLiteral("Unknown picture format"));
}

} // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::LoadFromFile(const QString &fileName)
{
    const QString extension = FileExtension(fileName);
    // The load's turn at the memory (memorypolicy.h), given up after the
    // file and its buffer have gone.
    const MemoryTurn turn;
    PictureFile file(fileName); // closed after success and every failure
    std::unique_ptr<TGraphic> graphic;
    if (!extension.isEmpty()) {
        graphic = GraphicForExtension(extension);
        if (!graphic)
            throw EInvalidGraphic(QStringLiteral("Unknown picture extension"));
    }
    // The first bytes decide before the whole file is read: a file of
    // another kind fails without being read further.
    file.ReadStart();
    if (!graphic) {
        graphic = GraphicForContents(file.Start(), file.StartSize());
        if (!graphic)
            throw EInvalidGraphic(QStringLiteral("Unknown picture format"));
    }
    if (file.Size() > 0) {
        graphic->CheckStart(file.Start(), file.StartSize());
        file.ReadAll();
        graphic->LoadFromMemory(file.Data(), file.Size());
    }
    m_fileName = fileName;
    Replace(std::move(graphic));
}

void TPicture::LoadFromStored(const TStoredGraphic &stored)
{
    // The window description's pictures are the program's own and small:
    // their memory is claimed, but they take no turn (memorypolicy.h), so
    // that a window comes up while another program's load holds its turn.
    std::unique_ptr<TGraphic> graphic = GraphicForClass(stored.className);
    QFile resource(StoredText(stored.resource));
    if (!resource.open(QIODevice::ReadOnly))
        throw EReadError(QStringLiteral("Stream read error"));
    const QByteArray bytes = resource.readAll();
    graphic->LoadFromMemory(reinterpret_cast<const unsigned char *>(bytes.constData()),
                            std::size_t(bytes.size()));
    m_fileName.clear();
    Replace(std::move(graphic));
}

void TPicture::Replace(std::unique_ptr<TGraphic> graphic)
{
    m_graphic = std::move(graphic);
    if (OnChange)
        OnChange();
}
