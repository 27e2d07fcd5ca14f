#include "support/scanfile.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The library reads a file's header from a window of the data that the
// decoder moves on as the library passes over segments: files cut short
// inside and after their application segments and comments are loaded under
// the memory checker, which sees any read outside the loaded data (the
// library itself is not built with the sanitizers). Each file fails with a
// clear error and nothing is read that is not the file's.
class TestHeaderWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cutShort_data();
    void cutShort();

private:
    QTemporaryDir m_dir;
};

namespace {

// A small picture with 320 KB of application segments, more than the window
// takes in before the first of them is passed over, then an Exif-sized one, a
// comment and another application segment before its first scan.
QByteArray WithSegments()
{
    const Frame frame{64, 64, 1, false};
    QList<Scan> scans = RepeatedRefinement(frame, 1);
    QByteArray segments =
        (QByteArray("\xFF\xE1\xFF\xFF", 4) + QByteArray(0xFFFF - 2, 'w')).repeated(5);
    segments += QByteArray("\xFF\xE1\x10\x00", 4);
    segments += QByteArray(0x1000 - 2, 'x');
    segments += QByteArray("\xFF\xFE\x00\x06"
                           "abcd",
                           8);
    segments += QByteArray("\xFF\xE2\x00\x10", 4) + QByteArray(14, 'y');
    scans[0].before = segments;
    return ScanFile(frame, scans);
}

} // namespace

void TestHeaderWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
#ifndef HELMO_SANITIZED
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
        QFAIL("valgrind is not installed");
#endif
}

void TestHeaderWindow::cutShort_data()
{
    QTest::addColumn<int>("size"); // what is left of the file

    const QByteArray file = WithSegments();
    const int first = int(file.indexOf("\xFF\xE1\x10\x00"));
    const int scan = int(file.indexOf("\xFF\xDA"));
    // Inside the large segments; in the Exif-sized segment's marker and
    // length, inside it, at its end; in and after the comment and the last
    // segment, up to the scan's header.
    for (int size : {100, 0x10000, 0x20000 + 7, 0x40000 + 3})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size))) << size;
    for (int size : {first + 1, first + 2, first + 3, first + 4, first + 100, first + 0x1000,
                     first + 0x1001, first + 0x1002})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size))) << size;
    for (int size = first + 0x1003; size <= scan + 2; ++size)
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size))) << size;
}

void TestHeaderWindow::cutShort()
{
    QFETCH(int, size);

    const QString path = m_dir.filePath(QStringLiteral("cut.jpg"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write(WithSegments().left(size)) == size);
    }
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
#ifdef HELMO_SANITIZED
    probe.start(QStringLiteral(LOADPROBE), {path});
#else
    probe.start(QStringLiteral("valgrind"),
                {QStringLiteral("--error-exitcode=99"), QStringLiteral("--quiet"),
                 QStringLiteral("--suppressions=" HELMO_VALGRIND_SUPPRESSIONS),
                 QStringLiteral(LOADPROBE), path});
#endif
    QVERIFY(probe.waitForFinished(-1));
    const QByteArray output = probe.readAll();
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             output.constData());
    QVERIFY2(output.endsWith("error Exception: JPEG error\n"), output.constData());
}

QTEST_GUILESS_MAIN(TestHeaderWindow)
#include "tst_headerwindow.moc"
