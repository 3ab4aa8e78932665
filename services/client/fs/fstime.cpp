#include "services/client/fs/fstime.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace {
constexpr qint64 DayMs = 86400000;
const QDate Epoch(1899, 12, 30);
} // namespace

namespace fstime {

TDateTime fromQDateTime(const QDateTime& t)
{
    if (!t.isValid())
        return TDateTime(0);
    const QDateTime local = t.toLocalTime();
    return TDateTime(double(Epoch.daysTo(local.date())) + double(local.time().msecsSinceStartOfDay()) / double(DayMs));
}

qint64 wallMs(TDateTime t)
{
    const double days = std::floor(t.value);
    qint64 ms = std::llround((t.value - days) * double(DayMs));
    return qint64(days) * DayMs + ms;
}

QDateTime toQDateTime(TDateTime t)
{
    if (t.value == 0)
        return QDateTime();
    const qint64 wall = wallMs(t);
    qint64 days = wall / DayMs;
    qint64 ms = wall % DayMs;
    if (ms < 0) {
        ms += DayMs;
        --days;
    }
    return QDateTime(Epoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::LocalTime);
}

TDateTime now()
{
    return fromQDateTime(QDateTime::currentDateTime());
}

QString toText(TDateTime t)
{
    if (t.value == 0)
        return QString();
    const qint64 wall = wallMs(t);
    qint64 days = wall / DayMs;
    qint64 ms = wall % DayMs;
    if (ms < 0) {
        ms += DayMs;
        --days;
    }
    return Epoch.addDays(days).toString(QStringLiteral("yyyy-MM-dd")) + u' '
        + QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("hh:mm:ss.zzz"));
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
    return TDateTime(double(Epoch.daysTo(date)) + double(time.msecsSinceStartOfDay()) / double(DayMs));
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
