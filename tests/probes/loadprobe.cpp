// loadprobe FILE: loads FILE into a picture the way a picture view does and
// prints one line, "ok WIDTHxHEIGHT" or "error CLASS: MESSAGE". Exits with 0
// either way, so that a crash shows as a failure of its own.
//
// The name arrives in UTF-8, whatever the locale; the loader itself decides
// how to hand it to the system.

#include "base/exception.h"
#include "graphics/tpicture.h"
#include "support/classname.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: loadprobe FILE\n");
        return 2;
    }
    TPicture picture;
    try {
        picture.LoadFromFile(QString::fromUtf8(argv[1]));
        const TGraphic *graphic = picture.Graphic();
        std::printf("ok %dx%d\n", graphic->Width(), graphic->Height());
    } catch (const Exception &e) {
        std::printf("error %s: %s\n", ClassName(e).constData(), e.Message().toUtf8().constData());
    }
    return 0;
}
