// mkscanfile OUT WIDTH HEIGHT COMPONENTS REFINEMENTS [simple]: writes a
// progressive file of a mid-gray picture with REFINEMENTS repeated refinement
// scans (a scan bomb), or with "simple" the scans of jpegtran -progressive.
// COMPONENTS is 1 (gray), 3 (YCbCr 4:4:4) or 420 (YCbCr 4:2:0).

#include "support/scanfile.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: mkscanfile OUT WIDTH HEIGHT COMPONENTS REFINEMENTS [simple]\n");
        return 2;
    }
    Frame frame;
    frame.width = std::atoi(argv[2]);
    frame.height = std::atoi(argv[3]);
    const int components = std::atoi(argv[4]);
    frame.components = components == 1 ? 1 : 3;
    frame.subsampled = components == 420;
    const bool simple = argc == 7 && std::strcmp(argv[6], "simple") == 0;
    const QList<Scan> scans =
        simple ? SimpleProgression(frame) : RepeatedRefinement(frame, std::atoi(argv[5]));
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(ScanFile(frame, scans)) < 0) {
        std::fprintf(stderr, "mkscanfile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
