// Loads arbitrary bytes from a file into a picture the way a picture view
// does, one file after another into the same picture, so that each load
// replaces (or, failing, keeps) the picture of the one before: it must never
// crash, leak, hang or overrun a buffer.

#include "base/exception.h"
#include "framelimit.h"
#include "graphics/tpicture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

struct Session
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("picture.jpg"));
    TPicture picture;
};

Session &TheSession()
{
    static Session session;
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!FrameFits(data, size))
        return 0;
    Session &session = TheSession();
    QFile file(session.path);
    if (!session.dir.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();
    try {
        session.picture.LoadFromFile(session.path);
    } catch (const Exception &) {
    }
    return 0;
}
