/*
 * Keeps the process-wide database settings behind a mutex and hands out copies. `setDBSettings`
 * replaces them, bumps a generation counter so holders of a copy can tell it is stale, and caches
 * the read limit in ms for lock-free reads. It also splits host and port, builds the MySQL connect
 * options, reads the password and matches table names against the configured list.
 */
#include "services/host/table/dbsettings.h"

#include <QFile>

#include <atomic>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_lock;
std::atomic<quint64> g_generation {1};
// Starts from a default `DBSettings`' read timeout so `dbReadLimitMs` has a value before any set.
std::atomic<int> g_readLimitMs {DBSettings().readTimeoutS * 1000};
DBSettings& current()
{
    static DBSettings s;
    return s;
}
} // namespace

QStringList DBSettings::defaultTables()
{
    return {QStringLiteral("USERS"), QStringLiteral("CUSTOMERS"), QStringLiteral("DEVICES"),
            QStringLiteral("LINKUsersDevices")};
}

QString DBSettings::host() const
{
    // For example, "db.local:3307" gives host "db.local" and port 3307; with no colon, the whole
    // string is the host.
    const qsizetype colon = xdbServer.lastIndexOf(QLatin1Char(':'));
    return (colon < 0 ? xdbServer : xdbServer.left(colon)).trimmed();
}

int DBSettings::port() const
{
    const qsizetype colon = xdbServer.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int p = colon < 0 ? 0 : xdbServer.mid(colon + 1).toInt(&ok);
    // A missing, non-numeric or out-of-range port falls back to 3306, e.g. "db:abc" or "db:70000".
    return ok && p > 0 && p < 65536 ? p : 3306;
}

QString DBSettings::connectOptions() const
{
    // A limit of 0 would mean none at all; a stalled server would hold the call for good.
    return QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;MYSQL_OPT_WRITE_TIMEOUT=%3")
        .arg(qMax(1, connectTimeoutS))
        .arg(qMax(1, readTimeoutS))
        .arg(qMax(1, writeTimeoutS));
}

DBSettings dbSettings()
{
    std::lock_guard g(g_lock);
    // Returned by copy under the lock, so a caller never sees a set half done.
    return current();
}

void setDBSettings(const DBSettings& s)
{
    std::lock_guard g(g_lock);
    current() = s;
    // Clamped to at least 1 s, matching what `connectOptions` passes on.
    g_readLimitMs.store(qMax(1, s.readTimeoutS) * 1000);
    g_generation.fetch_add(1);
}

quint64 dbSettingsGeneration()
{
    return g_generation.load();
}

int dbReadLimitMs()
{
    return g_readLimitMs.load(std::memory_order_relaxed);
}

QString dbPassword(const DBSettings& s, QString* why)
{
    // The environment variable wins over the file, even when it is set to an empty value.
    if (qEnvironmentVariableIsSet("ZELVO_DB_PASSWORD"))
        return qEnvironmentVariable("ZELVO_DB_PASSWORD");
    if (s.xdbPasswordFile.isEmpty()) {
        if (why)
            *why = QStringLiteral("no password: neither ZELVO_DB_PASSWORD nor a password file is set");
        return QString();
    }
    struct stat st {};
    const QByteArray path = QFile::encodeName(s.xdbPasswordFile);
    if (::stat(path.constData(), &st) != 0) {
        if (why)
            *why = QStringLiteral("the password file %1 is missing").arg(s.xdbPasswordFile);
        return QString();
    }
    // Refused when any group or other permission bit is set (e.g. mode 0640) or the file belongs
    // to another user than the effective one.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        if (why)
            *why = QStringLiteral("the password file %1 may be read by others than its owner; it is not used")
                       .arg(s.xdbPasswordFile);
        return QString();
    }
    QFile f(s.xdbPasswordFile);
    if (!f.open(QIODevice::ReadOnly)) {
        if (why)
            *why = QStringLiteral("the password file %1: %2").arg(s.xdbPasswordFile, f.errorString());
        return QString();
    }
    // The first line; its line break is not part of it.
    QByteArray pw = f.read(4096);
    if (const qsizetype nl = pw.indexOf('\n'); nl >= 0)
        pw.truncate(nl);
    if (pw.endsWith('\r'))
        pw.chop(1);
    return QString::fromUtf8(pw);
}

QString allowedTable(const QString& table)
{
    const DBSettings s = dbSettings();
    // An exact, case-sensitive match; an empty result means the name is not in `Tables`.
    for (const QString& t : s.Tables)
        if (t == table)
            return t;
    return QString();
}
