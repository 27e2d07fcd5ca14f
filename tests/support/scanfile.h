#ifndef SCANFILE_H
#define SCANFILE_H

#include <QByteArray>
#include <QList>

// One scan of a JPEG file: the components it codes (indexes into the frame's
// components), its band of coefficients Ss..Se and its successive-
// approximation bits Ah and Al; before its header, any bytes (marker
// segments) that the file should carry there.
struct Scan
{
    QList<int> components;
    int ss = 0;
    int se = 0;
    int ah = 0;
    int al = 0;
    QByteArray before = {};
    // With restart intervals: how many of them the scan's data holds, the
    // rest cut off where a restart marker would follow; -1 for all.
    int intervals = -1;
    // 0: the scan codes zero coefficients (see ScanFile). Otherwise the scan
    // is dense: it carries Huffman tables of its own in which every symbol
    // that it uses has a code of codeLength bits, and every coefficient that
    // it codes in every block is nonzero with valueBits bits of value (1 to
    // 15; the DC difference 0 to 15); a refinement scan refines every
    // coefficient that is nonzero and makes every other one of its band
    // nonzero. stuffed: the value and correction bits are all ones, so that
    // much of the data is FF bytes with a zero byte stuffed after each.
    int codeLength = 0;
    int valueBits = 1;
    bool stuffed = false;
    // Nonzero: the AC scan's data is random, drawn from this seed (the same
    // seed writes the same bytes everywhere), with a table of its own of
    // 5-bit codes. A first scan makes each coefficient of its band nonzero
    // with the chance density / 256, of random sign; a refinement scan gives
    // every coefficient that is nonzero a random correction bit and makes
    // each zero one nonzero with the chance density / 256, and codes the
    // blocks that it adds none to in end-of-band runs.
    quint32 seed = 0;
    int density = 128;
};

// The frame: its size and its components, gray (one), YCbCr (three) or CMYK
// (four). The first component has the sampling factors lumaH x lumaV, the
// others 1 x 1; with lumaH 0, subsampled gives 2 x 2 (4:2:0) and otherwise
// 1 x 1.
struct Frame
{
    int width = 0;
    int height = 0;
    int components = 1;
    bool subsampled = false;
    // MCUs per restart interval (a DRI segment before the first scan); 0 for
    // none.
    int restartInterval = 0;
    bool progressive = true;
    int lumaH = 0;
    int lumaV = 0;
    // Every component with the id 1, so that a scan of several of them
    // repeats its selector; otherwise component c has the id c + 1.
    bool sameIds = false;
    // Four components: YCCK (an Adobe marker that says so) instead of CMYK.
    bool ycck = false;
};

// A JPEG file that codes the given scans in the given order. Scans that code
// zero coefficients give a mid-gray picture: its AC scans are end-of-band
// runs over the whole band and cost a few bytes however many blocks they
// cover. The scans are written as they come: a script that repeats a step (as
// hostile files do) is written as asked, and the library only warns about
// such steps when it reads them. A sequential frame's scans cover every
// coefficient whatever their band says.
QByteArray ScanFile(const Frame &frame, const QList<Scan> &scans);

// The scans of libjpeg's jpeg_simple_progression (what jpegtran -progressive
// and cjpeg -progressive write) for the frame's components.
QList<Scan> SimpleProgression(const Frame &frame);

// A DC scan and a first AC scan of every component, followed by the given
// number of refinement scans of component 0's whole AC band, each of them
// repeating the last: the scan bomb, and with few blocks a small picture with
// many scans.
QList<Scan> RepeatedRefinement(const Frame &frame, int refinements);

// The chain: a DC scan of all components; for each component a first AC scan
// of the band 1-se at Al al with random data (density as Scan has it), then
// refinements of the same band, Ah/Al stepping down from al to 0 and from
// al again, until there are the given number of them for each component,
// each adding coefficients with the chance addDensity / 256. The data is
// drawn from seed.
QList<Scan> Chain(const Frame &frame, int al, int refinements, quint32 seed, int density = 128,
                  int addDensity = 0, int se = 63);

// The blocks of the frame's components, all of them.
qint64 FrameBlocks(const Frame &frame);

#endif
