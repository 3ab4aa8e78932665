#pragma once
// Process status: what /proc tells of a running process, for tests and benches.
#include <QByteArray>
#include <QFile>
#include <QString>

// The process's peak resident size so far (VmHWM), in KiB; -1 when it cannot be read.
inline qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
