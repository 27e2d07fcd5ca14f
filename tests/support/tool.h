#ifndef TOOL_H
#define TOOL_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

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

#endif
