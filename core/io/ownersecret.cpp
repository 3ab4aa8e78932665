/*
 * Returns a secret's first line only after stat shows that the effective user owns the file and
 * that it grants no group or other permission bits. Each refusal names the path but never the
 * content.
 */
#include "core/io/ownersecret.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

std::optional<QString> readOwnerSecret(const QString& path, QString* why)
{
    const auto refuse = [why](const QString& reason) -> std::optional<QString> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return refuse(QStringLiteral("the file %1 is missing").arg(path));
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
        return refuse(QStringLiteral("the file %1 may be read by others than its owner; it is not used").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("the file %1: %2").arg(path, f.errorString()));
    // At most 4096 bytes are read, so a first line longer than that is cut there.
    QByteArray line = f.read(4096);
    if (const qsizetype nl = line.indexOf('\n'); nl >= 0)
        line.truncate(nl);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return refuse(QStringLiteral("the file %1 holds no secret").arg(path));
    return QString::fromUtf8(line);
}
