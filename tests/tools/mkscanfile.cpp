// mkscanfile OUT WIDTH HEIGHT COMPONENTS REFINEMENTS [simple|hidden|hidden0]:
// writes a progressive file of a mid-gray picture with REFINEMENTS repeated
// refinement scans (a scan bomb), or with "simple" the scans of jpegtran
// -progressive. COMPONENTS is 1 (gray), 3 (YCbCr 4:4:4) or 420 (YCbCr 4:2:0).
// "hidden" and "hidden0" (gray only) put the refinement scans behind a
// reserved marker at the last restart boundary of the first AC scan, FF 02
// followed by the next scan header or by FF 02 00 00, where the library
// resynchronises and reads on.

#include "support/scanfile.h"

#include <QFile>
#include <algorithm>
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
    const char *mode = argc == 7 ? argv[6] : "";
    const bool simple = std::strcmp(mode, "simple") == 0;
    QList<Scan> scans =
        simple ? SimpleProgression(frame) : RepeatedRefinement(frame, std::atoi(argv[5]));
    const bool hidden = std::strcmp(mode, "hidden") == 0;
    if ((hidden || std::strcmp(mode, "hidden0") == 0) && frame.components == 1 &&
        scans.size() > 2) {
        const qint64 blocks = qint64((frame.width + 7) / 8) * ((frame.height + 7) / 8);
        frame.restartInterval = int(std::min<qint64>(65535, (blocks + 1) / 2));
        scans[1].intervals = int((blocks + frame.restartInterval - 1) / frame.restartInterval) - 1;
        scans[2].before = hidden ? QByteArray("\xFF\x02", 2) : QByteArray("\xFF\x02\x00\x00", 4);
    }
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(ScanFile(frame, scans)) < 0) {
        std::fprintf(stderr, "mkscanfile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
