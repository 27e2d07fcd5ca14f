#include "support/lampwindow.h"
#include "support/pictures.h"
#include "support/tool.h"
#include "xsession.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QLocale>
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

// Runs a build's command in a folder, under the build's clock, umask, locale
// and time zone, and without a SOURCE_DATE_EPOCH of the caller's; returns
// whether it succeeded, and its output.
bool RunBuild(const PackageBuild &build, const QStringList &arguments, const QString &folder,
              QByteArray *output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", build.locale);
    environment.insert("TZ", build.timeZone);
    environment.remove("SOURCE_DATE_EPOCH");

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(folder);
    const mode_t mask = build.umask;
    process.setChildProcessModifier([mask] { ::umask(mask); });
    QStringList command = build.clock + arguments;
    process.start(command.takeFirst(), command);
    // A build of the whole program on a busy machine takes its time.
    const bool ended = process.waitForFinished(20 * 60 * 1000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    *output += process.readAll();
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The one file of a folder whose name matches a pattern, or an empty string.
QString OnlyFile(const QString &folder, const QString &pattern)
{
    const QStringList files = QDir(folder).entryList({pattern}, QDir::Files);
    return files.size() == 1 ? QDir(folder).filePath(files.first()) : QString();
}

// A field of debian/changelog's first entry, as dpkg reads it.
QString ChangelogField(const QString &field)
{
    const ToolRun parse =
        RunTool("dpkg-parsechangelog", {"-l", HELMO_SOURCE_DIR "/debian/changelog", "-S", field});
    return parse.ok() ? QString::fromUtf8(parse.output).trimmed() : QString();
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

// The Debian package, built by scripts/package as a user builds it, and
// again from the source package that this made, the way a build daemon
// builds it, on another folder, clock, umask, locale and time zone; then
// installed the way a user would, into a scratch root, and by autopkgtest
// into this system for the package's own tests: that both builds give the
// same packages, what the package holds and needs, what the checkers say
// about it, and the program started from its menu entry.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reproducible_data();
    void reproducible();
    void timeOfChangelog();
    void binaryOnlyRebuild();
    void version_data();
    void version();
    void sourceOfWorkingTree();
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
    void autopkgtest();

private:
    QString Installed(const QString &path) const { return m_root.filePath(path.mid(1)); }
    // Waits until the picture view shows the picture of a file.
    bool ShowsPicture(WindowId window, const QString &file);

    QTemporaryDir m_work;
    QString m_folder;       // what scripts/package made
    QString m_secondFolder; // what the build daemon's way made
    QString m_package;
    QString m_sourcePackage;
    QDir m_root;
    QDir m_control;
    QString m_desktopFile;
    QHash<QString, QString> m_entry;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_work.isValid());
    // The first build is scripts/package's, as a user runs it.
    const PackageBuild first{m_work.filePath("first"), {}, 022, "C.UTF-8", "UTC"};
    QByteArray output;
    QVERIFY2(RunBuild(first, {HELMO_SOURCE_DIR "/scripts/package", first.folder}, HELMO_SOURCE_DIR,
                      &output),
             output.constData());
    m_folder = first.folder;
    m_package = OnlyFile(m_folder, "helmo_*_*.deb");
    QVERIFY2(!m_package.isEmpty(), output.constData());
    m_sourcePackage = OnlyFile(m_folder, "helmo_*.dsc");
    QVERIFY2(!m_sourcePackage.isEmpty(), output.constData());

    // The second unpacks the source package and builds it as a build daemon
    // does, with no SOURCE_DATE_EPOCH of its own, and differs from the first
    // in all that a build may leak into its package: a folder of another path
    // and depth, a clock more than a year ahead, another umask, locale and
    // time zone.
    const PackageBuild second{m_work.filePath("second/build"),
                              {"faketime", "-f", "+400d"},
                              077,
                              "POSIX",
                              "Pacific/Kiritimati"};
    QVERIFY(QDir().mkpath(second.folder));
    output.clear();
    QVERIFY2(
        RunBuild(second, {"dpkg-source", "-x", m_sourcePackage, "helmo"}, second.folder, &output),
        output.constData());
    QVERIFY2(RunBuild(second, {"dpkg-buildpackage", "--build=binary", "--no-sign"},
                      second.folder + "/helmo", &output),
             output.constData());
    m_secondFolder = second.folder;

    m_root.setPath(m_work.filePath("root"));
    const ToolRun unpack = RunTool("dpkg-deb", {"-x", m_package, m_root.path()});
    QVERIFY2(unpack.status == 0, unpack.output.constData());
    m_control.setPath(m_work.filePath("control"));
    const ToolRun control = RunTool("dpkg-deb", {"-e", m_package, m_control.path()});
    QVERIFY2(control.status == 0, control.output.constData());

    const QStringList desktopFiles =
        QDir(m_root.filePath("usr/share/applications")).entryList({"*.desktop"}, QDir::Files);
    QCOMPARE(desktopFiles.size(), 1);
    m_desktopFile = m_root.filePath("usr/share/applications/" + desktopFiles.first());
    m_entry = ReadDesktopEntry(m_desktopFile);
    QVERIFY(!m_entry.isEmpty());
}

void TestPackage::reproducible_data()
{
    QTest::addColumn<QString>("pattern");

    QTest::newRow("program") << "helmo_*_*.deb";
    QTest::newRow("debug symbols") << "helmo-dbgsym_*_*.deb";
}

// The build daemon's build of the source package gives the same packages as
// scripts/package, byte for byte; where it does not, diffoscope names what
// differs.
void TestPackage::reproducible()
{
    QFETCH(QString, pattern);

    const QString package = OnlyFile(m_folder, pattern);
    const QString rebuilt = OnlyFile(m_secondFolder, pattern);
    QVERIFY2(!package.isEmpty(), qPrintable(m_folder + ": no " + pattern));
    QVERIFY2(!rebuilt.isEmpty(), qPrintable(m_secondFolder + ": no " + pattern));
    const QByteArray first = Sha256(package);
    const QByteArray second = Sha256(rebuilt);
    QVERIFY(!first.isEmpty());
    QVERIFY(!second.isEmpty());
    qInfo("sha256 %s  %s", first.constData(), qPrintable(package));
    qInfo("sha256 %s  %s", second.constData(), qPrintable(rebuilt));
    if (first != second) {
        const ToolRun diffoscope = RunTool("diffoscope", {"--text", "-", package, rebuilt});
        QFAIL(qPrintable(QStringLiteral("the two builds differ (sha256 %1 and %2):\n%3")
                             .arg(first, second, QString::fromUtf8(diffoscope.output))));
    }
}

// Every file of the package, and of its control part, bears the time of
// debian/changelog's first entry, exactly: the time that a build daemon
// gives a rebuild of the source package.
void TestPackage::timeOfChangelog()
{
    bool isNumber = false;
    const qint64 entryTime = ChangelogField("Timestamp").toLongLong(&isNumber);
    QVERIFY(isNumber);

    int count = 0;
    for (const QDir &part : {m_root, m_control}) {
        QDirIterator files(part.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo file(files.next());
            QVERIFY2(file.lastModified().toSecsSinceEpoch() == entryTime,
                     qPrintable(
                         file.filePath() + " is dated " +
                         file.lastModified().toUTC().toString(Qt::ISODate) + ", not " +
                         QDateTime::fromSecsSinceEpoch(entryTime, Qt::UTC).toString(Qt::ISODate)));
            ++count;
        }
    }
    QVERIFY(count > 0);
}

// A build daemon's binary-only rebuild (a binNMU, for a library transition)
// of the source package: an entry of its own on top of debian/changelog,
// with the version +b1 and binary-only=yes. The package takes that version
// and names its source's; the manual page and the metainfo still name the
// release, as in the first build, byte for byte.
void TestPackage::binaryOnlyRebuild()
{
    const QString folder = m_work.filePath("binary-only");
    QVERIFY(QDir().mkpath(folder));
    const PackageBuild build{folder, {}, 022, "C.UTF-8", "UTC"};
    QByteArray output;
    QVERIFY2(RunBuild(build, {"dpkg-source", "-x", m_sourcePackage, "helmo"}, folder, &output),
             output.constData());

    const QString release = ChangelogField("Version");
    QVERIFY(!release.isEmpty());
    const QString version = release + "+b1";
    const ToolRun architecture = RunTool("dpkg", {"--print-architecture"});
    QCOMPARE(architecture.status, 0);
    const QDateTime date =
        QDateTime::fromSecsSinceEpoch(ChangelogField("Timestamp").toLongLong(), Qt::UTC).addDays(3);
    const QString entry =
        QStringLiteral("helmo (%1) unstable; urgency=low, binary-only=yes\n\n"
                       "  * Binary-only non-maintainer upload for %2; no source changes.\n"
                       "  * Rebuild against the libraries of a transition.\n\n"
                       " -- Build Daemon <buildd@example.org>  %3\n\n")
            .arg(version, QString::fromUtf8(architecture.output).trimmed(),
                 QLocale(QLocale::English).toString(date, "ddd, dd MMM yyyy HH:mm:ss +0000"));
    QFile changelog(folder + "/helmo/debian/changelog");
    QVERIFY(changelog.open(QIODevice::ReadOnly));
    const QByteArray entries = changelog.readAll();
    changelog.close();
    QVERIFY(changelog.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(changelog.write(entry.toUtf8() + entries) > 0);
    changelog.close();

    output.clear();
    QVERIFY2(RunBuild(build, {"dpkg-buildpackage", "--build=binary", "--no-sign"},
                      folder + "/helmo", &output),
             output.constData());
    const QString package = OnlyFile(folder, "helmo_*+b1_*.deb");
    QVERIFY2(!package.isEmpty(), qPrintable(QDir(folder).entryList().join(' ')));
    const ToolRun fields = RunTool("dpkg-deb", {"--field", package, "Version", "Source"});
    QCOMPARE(fields.status, 0);
    QVERIFY2(fields.output.contains("Version: " + version.toUtf8() + "\n"),
             fields.output.constData());
    QVERIFY2(fields.output.contains("Source: helmo (" + release.toUtf8() + ")"),
             fields.output.constData());

    const QDir root(m_work.filePath("binary-only-root"));
    const ToolRun unpack = RunTool("dpkg-deb", {"-x", package, root.path()});
    QVERIFY2(unpack.status == 0, unpack.output.constData());
    for (const QString &path : {QStringLiteral("usr/share/metainfo/org.example.helmo.metainfo.xml"),
                                QStringLiteral("usr/share/man/man1/helmo.1.gz")}) {
        const ToolRun first = RunTool("zcat", {"-f", m_root.filePath(path)});
        const ToolRun rebuilt = RunTool("zcat", {"-f", root.filePath(path)});
        QCOMPARE(first.status, 0);
        QCOMPARE(rebuilt.status, 0);
        QVERIFY(!first.output.isEmpty());
        QStringList differing;
        const QList<QByteArray> releaseLines = first.output.split('\n');
        for (const QByteArray &line : rebuilt.output.split('\n')) {
            if (!releaseLines.contains(line))
                differing << QString::fromUtf8(line);
        }
        QVERIFY2(rebuilt.output == first.output,
                 qPrintable(path + " differs from the release's in:\n" + differing.join('\n')));
    }
}

void TestPackage::version_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("pattern");

    // {version}, its {date} (YYYY-MM-DD), its {month} and year.
    QTest::newRow("package") << ""
                             << "^Version: {version}$";
    QTest::newRow("metainfo") << "/usr/share/metainfo/org.example.helmo.metainfo.xml"
                              << "<release version=\"{version}\" date=\"{date}\">";
    QTest::newRow("manual page") << "/usr/share/man/man1/helmo.1.gz"
                                 << "^\\.TH HELMO 1 \"{month}\" \"helmo {version}\" ";
}

// The package, its AppStream metadata and its manual page name the release
// of debian/changelog's first entry, its version and date.
void TestPackage::version()
{
    QFETCH(QString, path);
    QFETCH(QString, pattern);

    const QString version = ChangelogField("Version");
    QVERIFY(!version.isEmpty());
    const QDateTime date =
        QDateTime::fromSecsSinceEpoch(ChangelogField("Timestamp").toLongLong(), Qt::UTC);
    const QLocale english(QLocale::English);
    const QRegularExpression expected(QString(pattern)
                                          .replace("{version}", QRegularExpression::escape(version))
                                          .replace("{date}", date.toString("yyyy-MM-dd"))
                                          .replace("{month}", english.toString(date, "MMMM yyyy")),
                                      QRegularExpression::MultilineOption);

    ToolRun text;
    if (path.isEmpty())
        text = RunTool("dpkg-deb", {"--field", m_package});
    else if (path.endsWith(".gz"))
        text = RunTool("zcat", {Installed(path)});
    else
        text = RunTool("cat", {Installed(path)});
    QCOMPARE(text.status, 0);
    QVERIFY2(QString::fromUtf8(text.output).contains(expected),
             qPrintable(expected.pattern() + " not in " + path));
}

// A source package made in a working tree, where build folders lie, packs
// nothing that git ignores there.
void TestPackage::sourceOfWorkingTree()
{
    const QString folder = m_work.filePath("worktree-source");
    QVERIFY(QDir().mkpath(folder));
    QProcess build;
    build.setWorkingDirectory(folder);
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start("dpkg-source", {"--build", HELMO_SOURCE_DIR});
    QVERIFY(build.waitForFinished(5 * 60 * 1000));
    QVERIFY2(build.exitStatus() == QProcess::NormalExit && build.exitCode() == 0,
             build.readAll().constData());
    const QString tarball = OnlyFile(folder, "helmo_*.tar.*");
    QVERIFY(!tarball.isEmpty());

    const ToolRun list = RunTool("tar", {"--list", "--file", tarball});
    QCOMPARE(list.status, 0);
    QStringList paths;
    for (const QByteArray &line : list.output.split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && slash + 1 < line.size())
            paths << QString::fromUtf8(line.mid(slash + 1));
    }
    QVERIFY(paths.contains("debian/rules"));
    QVERIFY(paths.contains("src/main.cpp"));

    QProcess check;
    check.setWorkingDirectory(HELMO_SOURCE_DIR);
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start("git", {"check-ignore", "--no-index", "--stdin"});
    QVERIFY(check.waitForStarted());
    check.write(paths.join('\n').toUtf8() + '\n');
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished());
    // Status 1: no path is ignored.
    QVERIFY2(check.exitCode() == 1, check.readAll().constData());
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
    // Qt's platform plugins, which libqt6gui6 only recommends: without them
    // the program cannot start.
    QTest::newRow("platform plugins") << "qt6-qpa-plugins";
}

// The dependencies come from the libraries the program links, and from what
// it loads.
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
    // The source package, the program's and the debug symbols' package.
    QTest::newRow("lintian") << "lintian" << QStringList{"--fail-on", "error,warning", "@changes"};
}

// The checkers a distribution runs find no error.
void TestPackage::checkers()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);

    for (QString &argument : arguments) {
        if (argument == QLatin1String("@desktop"))
            argument = m_desktopFile;
        else if (argument == QLatin1String("@changes"))
            argument = OnlyFile(m_folder, "helmo_*.changes");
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

// The package's own tests (debian/tests), as Debian's CI runs them: the
// installed program in an X server of its own. autopkgtest's null runner
// installs the package into this system; tools/autopkgtest.sh removes it
// again, and says whether it did. Where it cannot run (no root without a
// password, or helmo installed on the machine already), the test skips with
// its reason, which CI does not accept.
void TestPackage::autopkgtest()
{
    const ToolRun run = RunTool(HELMO_SOURCE_DIR "/tests/tools/autopkgtest.sh",
                                {m_package, m_sourcePackage}, 40 * 60 * 1000);
    const QString output = QString::fromUtf8(run.output);
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    if (run.status == 77)
        QSKIP(qPrintable(lines.last()));
    // Its summary names each test with its verdict.
    const QRegularExpression passed(QStringLiteral("^installed-program +PASS$"),
                                    QRegularExpression::MultilineOption);
    const bool removed = output.contains("autopkgtest.sh: helmo removed again");
    if (run.status != 0 || !output.contains(passed) || !removed) {
        QString removal;
        if (output.contains("autopkgtest.sh: helmo was not installed"))
            removal = ", and it never installed helmo";
        else if (output.contains("autopkgtest.sh: helmo is still installed"))
            removal = ", and helmo is still installed";
        else if (!removed)
            removal = ", and it did not say whether helmo was removed";
        // The whole log, which is longer than a failure's message may be.
        for (const QString &line : lines)
            qInfo("%s", qPrintable(line));
        QFAIL(qPrintable(QStringLiteral("autopkgtest ended with status %1%2%3")
                             .arg(run.status)
                             .arg(output.contains(passed) ? "" : ", without installed-program PASS")
                             .arg(removal)));
    }
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("PASS")) || line.startsWith(QLatin1String("ok: ")))
            qInfo("%s", qPrintable(line));
    }
}

QTEST_MAIN(TestPackage)
#include "tst_package.moc"
