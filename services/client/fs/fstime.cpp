#include "services/client/fs/fstime.h"

#include "core/tdatetime.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>
#include <stdexcept>

namespace fstime {

TDateTime fromQDateTime(const QDateTime& t)
{
    return toTDateTime(t);
}

qint64 wallMs(TDateTime t)
{
    return tDateTimeMs(t).value_or(0);
}

QDateTime toQDateTime(TDateTime t)
{
    if (t.value == 0)
        return QDateTime();
    return fromTDateTime(t);
}

TDateTime now()
{
    return nowTDateTime();
}

QString toText(TDateTime t)
{
    QDate date;
    QTime time;
    if (t.value == 0 || !splitTDateTime(t, &date, &time))
        return QString();
    return date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' + time.toString(QStringLiteral("hh:mm:ss.zzz"));
}

TDateTime fromText(const QString& s)
{
    if (s.isEmpty())
        return TDateTime(0);
    // Date and time apart, so the wall time stays as written, even inside a DST gap.
    const QStringList parts = s.trimmed().split(QRegularExpression(QStringLiteral("[ T]")));
    const QDate date = parts.size() == 2 ? QDate::fromString(parts[0], QStringLiteral("yyyy-MM-dd")) : QDate();
    QTime time;
    if (parts.size() == 2) {
        time = QTime::fromString(parts[1], QStringLiteral("hh:mm:ss.zzz"));
        if (!time.isValid())
            time = QTime::fromString(parts[1], QStringLiteral("hh:mm:ss"));
    }
    if (!date.isValid() || !time.isValid())
        throw std::runtime_error(QStringLiteral("\"%1\" is not a valid date and time").arg(s).toStdString());
    return toTDateTime(date, time);
}

TDateTime fileWriteTime(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return TDateTime(0);
    return fromQDateTime(fi.lastModified());
}

bool setFileWriteTime(const QString& path, TDateTime t, QString* error)
{
    const QDateTime when = toQDateTime(t);
    if (!when.isValid()) {
        if (error)
            *error = QStringLiteral("No time to set on \"%1\"").arg(path);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QDateTime had = f.fileTime(QFileDevice::FileModificationTime);
    if (!f.setFileTime(when, QFileDevice::FileModificationTime)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // A file system clamps a time beyond its range without an error (ext4 stops in 2446): the
    // file would then claim another time than the server's, later than every real one to come.
    // It keeps the time it had instead. A coarse clock (two seconds on FAT) is no such clamp.
    const QDateTime held = f.fileTime(QFileDevice::FileModificationTime);
    if (std::abs(held.toMSecsSinceEpoch() - when.toMSecsSinceEpoch()) > 2000) {
        f.setFileTime(had, QFileDevice::FileModificationTime);
        if (error)
            *error = QStringLiteral("The file system cannot hold the time %1 on \"%2\"").arg(toText(t), path);
        return false;
    }
    return true;
}

} // namespace fstime
