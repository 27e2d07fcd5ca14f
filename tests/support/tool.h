#ifndef TOOL_H
#define TOOL_H

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <initializer_list>

// How a tool that a test ran ended: its exit status (-1 if it did not start,
// crashed or did not end in time) and everything it wrote, both channels.
struct ToolRun
{
    int status = -1;
    QByteArray output;

    bool ok() const { return status == 0; }
};

// Runs a tool to its end, for at most timeout milliseconds.
inline ToolRun RunTool(const QString &tool, const QStringList &arguments, int timeout = 240000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    if (!process.waitForStarted())
        return {-1, tool.toUtf8() + ": " + process.errorString().toUtf8()};
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        return {-1, tool.toUtf8() + ": did not end"};
    }
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, process.readAll()};
}

// A scratch folder for a test's files and the tools that the test runs on
// them. Each tool is one that the set-up scripts install
// (scripts/lib/packages.sh), so a missing one is a fault of the machine's
// set-up, never a reason to skip: TOOL_BENCH fails the test and names it.
// A tool is looked for among the system's own programs first, then on the
// PATH, since a program of another installation earlier on the PATH (a Python
// of one's own) may lack what the system's packages add to it (Pillow).
class ToolBench
{
public:
    ToolBench(std::initializer_list<const char *> tools)
    {
        if (!m_dir.isValid())
            m_problem = QStringLiteral("no scratch folder: ") + m_dir.errorString();
        for (const char *tool : tools) {
            const QString name = QString::fromLatin1(tool);
            QString path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin")});
            if (path.isEmpty())
                path = QStandardPaths::findExecutable(name);
            if (path.isEmpty())
                m_problem += QStringLiteral("%1%2 is not installed, though the set-up scripts "
                                            "install it")
                                 .arg(m_problem.isEmpty() ? QString() : QStringLiteral("; "), name);
            m_tools.insert(name, path);
        }
    }

    // Empty when the folder is there and every tool was found.
    const QString &Problem() const { return m_problem; }
    QString Tool(const char *name) const { return m_tools.value(QString::fromLatin1(name)); }
    QString FilePath(const QString &name) const { return m_dir.filePath(name); }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QHash<QString, QString> m_tools;
    QString m_problem;
};

// Opens a test that runs tools: a ToolBench named bench with the tools named
// after it, and the test's failure when one of them is missing.
#define TOOL_BENCH(bench, ...)                                                                     \
    const ToolBench bench{__VA_ARGS__};                                                            \
    QVERIFY2(bench.Problem().isEmpty(), qPrintable(bench.Problem()))

#endif
