#include "app/update/updateswap.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

UpdateFileOps::~UpdateFileOps() = default;

int UpdateFileOps::link(const QString& from, const QString& to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int UpdateFileOps::rename(const QString& from, const QString& to)
{
    // rename(2) replaces an existing target in one step, which QFile::rename does not.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int UpdateFileOps::remove(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

UpdateFileOps& systemFileOps()
{
    static UpdateFileOps ops;
    return ops;
}

namespace {
QString reasonOf(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Errors of link(2) that say this file system (or this file) takes no hard links, as opposed to
// a failure that renaming would meet as well.
bool noHardLinks(int err)
{
    return err == EXDEV || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}
} // namespace

SwapResult swapExecutable(const QString& program, const QString& download, const QString& backup, UpdateFileOps& ops)
{
    SwapResult r;
    const QString asideError = QStringLiteral("Apply: cannot rename ") + program + QStringLiteral(" to ") + backup;
    const QString placeError = QStringLiteral("Apply: cannot rename ") + download + QStringLiteral(" to ") + program;

    bool linked = true;
    if (const int err = ops.link(program, backup)) {
        if (!noHardLinks(err)) {
            r.error = asideError;
            r.reason = reasonOf(err);
            return r;
        }
        linked = false;
        if (const int err2 = ops.rename(program, backup)) {
            r.error = asideError;
            r.reason = reasonOf(err2);
            return r;
        }
    }
    if (const int err = ops.rename(download, program)) {
        r.error = placeError;
        r.reason = reasonOf(err);
        // Back to where it was: the program file was never replaced when linked, and is the
        // renamed original otherwise.
        const int undo = linked ? ops.remove(backup) : ops.rename(backup, program);
        if (undo)
            r.reason += QStringLiteral("; undoing the first step failed too: ") + reasonOf(undo);
        return r;
    }
    r.ok = true;
    return r;
}
