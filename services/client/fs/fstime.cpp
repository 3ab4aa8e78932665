#include "services/client/fs/fstime.h"

#include "core/tdatetime.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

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
    if (!f.setFileTime(when, QFileDevice::FileModificationTime)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace fstime
