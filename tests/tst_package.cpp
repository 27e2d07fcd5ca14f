#include "support/lampwindow.h"
#include "support/pictures.h"
#include "support/tool.h"
#include "xsession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace XSession;

namespace {

// What a build of the package may differ in from another: its folder, its
// clock, umask, locale and time zone.
struct PackageBuild
{
    QString folder;
    QStringList clock; // the command that sets the clock for the build, if any
    mode_t umask;
    QString locale;
    QString timeZone;
};

// Builds the package the way a user does, with scripts/package, into the
// build's folder; returns the package's path, or an empty string and the
// build's output.
QString BuildPackage(const PackageBuild &build, QByteArray *output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", build.locale);
    environment.insert("TZ", build.timeZone);
    environment.remove("SOURCE_DATE_EPOCH");

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const mode_t mask = build.umask;
    process.setChildProcessModifier([mask] { ::umask(mask); });
    QStringList command = build.clock;
    command << HELMO_SOURCE_DIR "/scripts/package" << build.folder;
    process.start(command.takeFirst(), command);
    // Two builds of the whole program on a busy machine take their time.
    const bool ended = process.waitForFinished(20 * 60 * 1000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    *output = process.readAll();
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString();
    const QStringList packages = QDir(build.folder).entryList({"helmo_*.deb"}, QDir::Files);
    return packages.size() == 1 ? QDir(build.folder).filePath(packages.first()) : QString();
}

QByteArray Sha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

// The keys of the [Desktop Entry] group of a desktop entry file, without
// their translations.
QHash<QString, QString> ReadDesktopEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0 && !line.left(equals).contains(QLatin1Char('[')))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The images of the icon built into the program, by size.
QHash<int, QImage> BuiltInIcon()
{
    QHash<int, QImage> images;
    QImageReader reader(HELMO_SOURCE_DIR "/resources/mainicon.ico");
    do {
        const QImage image = reader.read();
        if (!image.isNull())
            images.insert(image.width(), image.convertToFormat(QImage::Format_ARGB32));
    } while (reader.jumpToNextImage());
    return images;
}

// The client area of a window, as the screen shows it now.
QImage GrabWindow(WindowId window)
{
    const std::optional<QRect> geometry = windowGeometry(window);
    if (!geometry)
        return QImage();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, geometry->x(), geometry->y(), geometry->width(), geometry->height())
        .toImage();
}

// Where the picture view shows its picture, and the points compared there.
const QList<QPoint> kPicturePoints = {{0, 0}, {40, 30}, {80, 120}, {120, 60}, {164, 188}};

} // namespace

// The Debian package, built twice by scripts/package as a user builds it and
// installed the way a user would, into a scratch root: that both builds give
// the same package, what it holds and needs, what the checkers say about it,
// and the program started from its menu entry.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reproducible();
    void timeOfCommit();
    void contents_data();
    void contents();
    void dependencies_data();
    void dependencies();
    void checkers_data();
    void checkers();
    void hardening_data();
    void hardening();
    void icons_data();
    void icons();
    void startFromMenu();

private:
    QString Installed(const QString &path) const { return m_root.filePath(path.mid(1)); }
    // Waits until the picture view shows the picture of a file.
    bool ShowsPicture(WindowId window, const QString &file);

    QTemporaryDir m_work;
    QString m_package;
    QString m_secondPackage;
    QDir m_root;
    QString m_desktopFile;
    QHash<QString, QString> m_entry;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_work.isValid());
    // The second build differs from the first in all that a build may leak
    // into its package: a folder of another path and depth, a clock more than
    // a year ahead, another umask, locale and time zone.
    const PackageBuild first{m_work.filePath("first"), {}, 022, "C.UTF-8", "UTC"};
    const PackageBuild second{m_work.filePath("second/build"),
                              {"faketime", "-f", "+400d"},
                              077,
                              "POSIX",
                              "Pacific/Kiritimati"};
    QByteArray output;
    m_package = BuildPackage(first, &output);
    QVERIFY2(!m_package.isEmpty(), output.constData());
    m_secondPackage = BuildPackage(second, &output);
    QVERIFY2(!m_secondPackage.isEmpty(), output.constData());

    m_root.setPath(m_work.filePath("root"));
    const ToolRun unpack = RunTool("dpkg-deb", {"-x", m_package, m_root.path()});
    QVERIFY2(unpack.status == 0, unpack.output.constData());

    const QStringList desktopFiles =
        QDir(m_root.filePath("usr/share/applications")).entryList({"*.desktop"}, QDir::Files);
    QCOMPARE(desktopFiles.size(), 1);
    m_desktopFile = m_root.filePath("usr/share/applications/" + desktopFiles.first());
    m_entry = ReadDesktopEntry(m_desktopFile);
    QVERIFY(!m_entry.isEmpty());
}

// Two builds of one commit give the same package, byte for byte; where they
// do not, diffoscope names what differs.
void TestPackage::reproducible()
{
    const QByteArray first = Sha256(m_package);
    const QByteArray second = Sha256(m_secondPackage);
    QVERIFY(!first.isEmpty());
    QVERIFY(!second.isEmpty());
    qInfo("sha256 %s  %s", first.constData(), qPrintable(m_package));
    qInfo("sha256 %s  %s", second.constData(), qPrintable(m_secondPackage));
    if (first != second) {
        const ToolRun diffoscope =
            RunTool("diffoscope", {"--text", "-", m_package, m_secondPackage});
        QFAIL(qPrintable(QStringLiteral("the two builds differ (sha256 %1 and %2):\n%3")
                             .arg(first, second, QString::fromUtf8(diffoscope.output))));
    }
}

// The package's files bear no time later than the commit's, whenever it was
// built.
void TestPackage::timeOfCommit()
{
    const ToolRun log = RunTool("git", {"-C", HELMO_SOURCE_DIR, "log", "-1", "--format=%ct"});
    QCOMPARE(log.status, 0);
    bool isNumber = false;
    const qint64 commitTime = log.output.trimmed().toLongLong(&isNumber);
    QVERIFY2(isNumber, log.output.constData());

    QDirIterator files(m_root.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        QVERIFY2(file.lastModified().toSecsSinceEpoch() <= commitTime,
                 qPrintable(file.filePath() + " is dated " +
                            file.lastModified().toUTC().toString(Qt::ISODate)));
        ++count;
    }
    QVERIFY(count > 0);
}

void TestPackage::contents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    QTest::newRow("program") << "/usr/bin/helmo" << true;
    QTest::newRow("red picture") << "/usr/share/helmo/Bilder/See_rot.jpg" << false;
    QTest::newRow("blue picture") << "/usr/share/helmo/Bilder/See_blau.jpg" << false;
    QTest::newRow("yellow picture") << "/usr/share/helmo/Bilder/See_gelb.jpg" << false;
    QTest::newRow("metainfo") << "/usr/share/metainfo/org.example.helmo.metainfo.xml" << false;
    QTest::newRow("manual page") << "/usr/share/man/man1/helmo.1.gz" << false;
    QTest::newRow("copyright") << "/usr/share/doc/helmo/copyright" << false;
    QTest::newRow("changelog") << "/usr/share/doc/helmo/changelog.gz" << false;
}

void TestPackage::contents()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);

    const QFileInfo file(Installed(path));
    QVERIFY2(file.isFile(), qPrintable(path));
    QVERIFY(file.size() > 0);
    QCOMPARE(file.isExecutable(), executable);
}

void TestPackage::dependencies_data()
{
    QTest::addColumn<QString>("library");

    QTest::newRow("widgets") << "libqt6widgets6";
    QTest::newRow("gui") << "libqt6gui6";
    QTest::newRow("jpeg") << "libjpeg62-turbo";
    QTest::newRow("c library") << "libc6";
}

// The dependencies come from the libraries the program links.
void TestPackage::dependencies()
{
    QFETCH(QString, library);

    const ToolRun depends = RunTool("dpkg-deb", {"--field", m_package, "Depends"});
    QCOMPARE(depends.status, 0);
    const QStringList names = QString::fromUtf8(depends.output)
                                  .remove(QRegularExpression(QStringLiteral("\\([^)]*\\)")))
                                  .split(QRegularExpression(QStringLiteral("[,|]")));
    bool found = false;
    for (const QString &name : names)
        found = found || name.trimmed() == library;
    QVERIFY2(found, depends.output.constData());
}

void TestPackage::checkers_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList{"@desktop"};
    QTest::newRow("metainfo") << "appstreamcli"
                              << QStringList{"validate", "--no-net",
                                             "@/usr/share/metainfo/org.example.helmo.metainfo.xml"};
    QTest::newRow("lintian") << "lintian" << QStringList{"--fail-on", "error,warning", "@package"};
}

// The checkers a distribution runs find no error.
void TestPackage::checkers()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);

    for (QString &argument : arguments) {
        if (argument == QLatin1String("@desktop"))
            argument = m_desktopFile;
        else if (argument == QLatin1String("@package"))
            argument = m_package;
        else if (argument.startsWith(QLatin1Char('@')))
            argument = Installed(argument.mid(1));
    }
    const ToolRun check = RunTool(tool, arguments);
    QVERIFY2(check.status == 0, check.output.constData());
}

void TestPackage::hardening_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("position independent") << "--dynamic"
                                          << "FLAGS_1.*\\bPIE\\b";
    QTest::newRow("immediate binding") << "--dynamic"
                                       << "\\bBIND_NOW\\b";
    QTest::newRow("read-only relocations") << "--program-headers"
                                           << "\\bGNU_RELRO\\b";
    QTest::newRow("stack protector") << "--dyn-syms"
                                     << "\\b__stack_chk_fail\\b";
    QTest::newRow("fortify") << "--dyn-syms"
                             << "\\b__(?!stack_)\\w+_chk\\b";
}

// The program is built with Debian's hardening flags, as hardening-check
// finds them.
void TestPackage::hardening()
{
    QFETCH(QString, option);
    QFETCH(QString, pattern);

    const ToolRun readelf = RunTool("readelf", {"--wide", option, Installed("/usr/bin/helmo")});
    QCOMPARE(readelf.status, 0);
    QVERIFY2(QString::fromUtf8(readelf.output).contains(QRegularExpression(pattern)),
             readelf.output.constData());
}

void TestPackage::icons_data()
{
    QTest::addColumn<int>("size");

    for (int size : {16, 32, 48, 64, 128, 256})
        QTest::addRow("%d", size) << size;
}

// The menu icon is the program's own, pixel for pixel, at every size.
void TestPackage::icons()
{
    QFETCH(int, size);

    static const QHash<int, QImage> builtIn = BuiltInIcon();
    QVERIFY(builtIn.contains(size));
    const QString name = m_entry.value("Icon");
    QVERIFY(!name.isEmpty());
    const QString path =
        Installed(QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(name));
    const QImage installed(path);
    QVERIFY2(!installed.isNull(), qPrintable(path));
    QCOMPARE(installed.convertToFormat(QImage::Format_ARGB32), builtIn.value(size));
}

bool TestPackage::ShowsPicture(WindowId window, const QString &file)
{
    const QImage picture = DecodeFile(file);
    if (picture.isNull())
        return false;
    auto matches = [&] {
        const QImage shot = GrabWindow(window);
        if (shot.isNull())
            return false;
        for (const QPoint &at : kPicturePoints) {
            if (shot.pixel(LampWindow::Picture.topLeft() + at) != picture.pixel(at))
                return false;
        }
        return true;
    };
    return QTest::qWaitFor(matches, DefaultTimeout);
}

// Started as the menu starts it, in the entry's working folder, the
// installed program finds its pictures and shows all three scenes, and the
// desktop pairs its window with the entry.
void TestPackage::startFromMenu()
{
    const QString exec = m_entry.value("Exec");
    QVERIFY(!exec.isEmpty());
    QVERIFY2(!exec.contains(QLatin1Char('/')), qPrintable(exec));
    const QString path = m_entry.value("Path");
    QVERIFY2(path.startsWith(QLatin1Char('/')), qPrintable(path));
    QVERIFY(QFileInfo(Installed(path) + "/Bilder").isDir());

    Program helmo;
    QVERIFY2(helmo.start(Installed("/usr/bin/" + exec.section(QLatin1Char(' '), 0, 0)), {},
                         Installed(path)),
             qPrintable(lastError()));
    const std::optional<WindowId> window = helmo.waitForWindow("Helmo");
    QVERIFY2(window, qPrintable(lastError()));

    // WM_CLASS(STRING) = "instance", "class"
    const ToolRun wmClass = RunTool("xprop", {"-id", QString::number(*window), "WM_CLASS"});
    QCOMPARE(wmClass.status, 0);
    QVERIFY2(wmClass.output.contains(", \"" + m_entry.value("StartupWMClass").toUtf8() + "\""),
             wmClass.output.constData());

    const QString pictures = Installed(path) + "/Bilder/";
    const struct
    {
        QPoint at;
        int button;
        QString picture;
    } scenes[] = {{LampWindow::Einschalten, 1, "See_rot.jpg"},
                  {LampWindow::Lampe, 1, "See_gelb.jpg"},
                  {LampWindow::Ausschalten, 1, "See_blau.jpg"}};
    for (const auto &scene : scenes) {
        QVERIFY2(click(*window, scene.at, scene.button), qPrintable(lastError()));
        QVERIFY2(ShowsPicture(*window, pictures + scene.picture), qPrintable(scene.picture));
        QVERIFY2(!helmo.findWindow("helmo"), "an error box came up");
    }

    QVERIFY(click(*window, LampWindow::Ende));
    QVERIFY(helmo.waitForFinished());
    QCOMPARE(helmo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helmo.exitCode(), 0);
}

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
