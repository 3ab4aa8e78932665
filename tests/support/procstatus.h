#pragma once
// Process status: what /proc tells of a running process, for tests and benches.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <unistd.h>

// A size line of the process's status ("VmHWM", "VmRSS"), in KiB; -1 when it cannot be read.
inline qint64 statusKiB(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The process's peak resident size so far (VmHWM), in KiB; -1 when it cannot be read.
inline qint64 peakResidentKiB(qint64 pid)
{
    return statusKiB(pid, "VmHWM");
}

// The process's resident size now (VmRSS), in KiB; -1 when it cannot be read.
inline qint64 residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS");
}

// Sets the process's peak resident size back to its present size (one of our own processes).
inline bool resetPeakResident(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// The CPU time the process has taken so far (user and system, all its threads), in seconds; -1
// when it cannot be read.
inline double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Past the command name in parentheses: the state is field 3, utime 14 and stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 12)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// The child of the process at `pid` whose command name starts with `name` (as /proc/<id>/comm
// gives it, cut to 15 characters); 0 when it has none.
inline qint64 childNamed(qint64 pid, const QByteArray& name)
{
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile children(tasks.next() + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            const qint64 id = child.trimmed().toLongLong();
            QFile comm(QStringLiteral("/proc/%1/comm").arg(id));
            if (id > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(name))
                return id;
        }
    }
    return 0;
}
