#include "app/update/buildinfo.h"

#include <QFile>
#include <QRegularExpression>

extern "C" const char zelvoVersionBlock[];

namespace {
// The marker is put together here so that this file's own text is not a block.
QByteArray marker()
{
    return QByteArray("ZELVO-VERSION") + QByteArray("-BLOCK:");
}
} // namespace

QString VersionBlock::text() const
{
    if (!available)
        return QString();
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

VersionBlock parseVersionBlock(QByteArrayView data)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,9});([01]);"));
    const QByteArray m = marker();
    for (qsizetype at = data.indexOf(m); at >= 0; at = data.indexOf(m, at + 1)) {
        const qsizetype from = at + m.size();
        const QByteArrayView rest = data.sliced(from, qMin<qsizetype>(40, data.size() - from));
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(rest.data(), rest.size()));
        if (!match.hasMatch())
            continue;
        VersionBlock v;
        v.available = true;
        v.major = match.captured(1).toInt();
        v.minor = match.captured(2).toInt();
        v.release = match.captured(3).toInt();
        v.build = match.captured(4).toInt();
        v.debug = match.captured(5) == u'1';
        return v;
    }
    return VersionBlock();
}

VersionBlock thisBuild()
{
    static const VersionBlock own =
        parseVersionBlock(QByteArrayView(zelvoVersionBlock, qsizetype(qstrlen(zelvoVersionBlock))));
    return own;
}

VersionBlock readVersionBlock(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return VersionBlock();
    // Mapped rather than read: an executable with its debug information is tens of megabytes.
    const qint64 size = f.size();
    if (size <= 0)
        return VersionBlock();
    uchar* mem = f.map(0, size);
    if (!mem)
        return parseVersionBlock(f.readAll());
    const VersionBlock v = parseVersionBlock(QByteArrayView(reinterpret_cast<const char*>(mem), size));
    f.unmap(mem);
    return v;
}
