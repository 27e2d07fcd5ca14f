#ifndef SCANFILE_H
#define SCANFILE_H

#include <QByteArray>
#include <QList>

// One scan of a progressive JPEG file: the components it codes (indexes into
// the frame's components), its band of coefficients Ss..Se and its
// successive-approximation bits Ah and Al; before its header, any bytes
// (marker segments) that the file should carry there.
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
};

// The frame of a progressive file: its size and its components, gray (one)
// or YCbCr (three, the first at twice the others' resolution when
// subsampled, as 4:2:0).
struct Frame
{
    int width = 0;
    int height = 0;
    int components = 1;
    bool subsampled = false;
    // MCUs per restart interval (a DRI segment before the first scan); 0 for
    // none.
    int restartInterval = 0;
};

// A progressive JPEG file of a mid-gray picture that codes the given scans in
// the given order; every coefficient other than the DC is zero, so the AC
// scans are end-of-band runs over the whole band and cost a few bytes however
// many blocks they cover. The scans are written as they come: a script that
// repeats a step (as hostile files do) is written as asked, and the library
// only warns about such steps when it reads them.
QByteArray ScanFile(const Frame &frame, const QList<Scan> &scans);

// The scans of libjpeg's jpeg_simple_progression (what jpegtran -progressive
// and cjpeg -progressive write) for the frame's components.
QList<Scan> SimpleProgression(const Frame &frame);

// A DC scan and a first AC scan of every component, followed by the given
// number of refinement scans of component 0's whole AC band, each of them
// repeating the last: the scan bomb, and with few blocks a small picture with
// many scans.
QList<Scan> RepeatedRefinement(const Frame &frame, int refinements);

#endif
