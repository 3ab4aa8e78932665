/*
 * Reads Plexo hot tables through the table service and checks their JSON before a list takes it.
 * readPlexoTable() asks again after an empty answer, within limits kept in one guarded value and
 * cut short by the current step's deadline. plexoRowsUsable() and plexoTimeLeftToTake() then
 * decide whether the rows may still be taken. plexoLock() is one recursive mutex, shared by every
 * caller.
 */
#include "app/plexo/plexoread.h"

#include "core/guardedvalue.h"
#include "core/exceptiontext.h"
#include "core/io/httptransfer.h"
#include "core/logger.h"
#include "services/client/table/txdbservice.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>
#include <QThread>

namespace {
GuardedValue<PlexoReadLimits> g_limits;
} // namespace

std::recursive_mutex& plexoLock()
{
    static std::recursive_mutex lock;
    return lock;
}

PlexoReadLimits plexoReadLimits()
{
    return g_limits.get();
}

void setPlexoReadLimits(const PlexoReadLimits& limits)
{
    PlexoReadLimits l = limits;
    // A retry interval of at least 1 ms keeps the loop from asking again without a pause. A wait
    // of 0 means a single try, because the deadline has then already passed.
    l.retryMs = qMax(1, l.retryMs);
    l.waitMs = qMax(0, l.waitMs);
    g_limits.set(l);
}

PlexoRead readPlexoTable(txDBService& service, const QString& table, QString* text, const QString& logName)
{
    text->clear();
    const PlexoReadLimits limits = plexoReadLimits();
    QDeadlineTimer deadline(limits.waitMs);
    // Waiting for rows spends the step's time as a call does.
    if (const QDeadlineTimer step = HttpThreadDeadline::current(); step < deadline)
        deadline = step;
    for (;;) {
        try {
            if (!service.svc())
                throw std::runtime_error("the table service is not connected");
            *text = service.svc()->GetHotTable(table);
        } catch (...) {
            service.vyrn().error(logName, table + QStringLiteral(": ") + currentExceptionText());
            // A call that throws is not repeated; only an empty text is asked for again.
            return PlexoRead::Failed;
        }
        if (!text->isEmpty())
            return PlexoRead::Text;
        if (deadline.hasExpired()) {
            service.vyrn().error(
                logName, table + QStringLiteral(": the table service answered no rows within %1 ms").arg(limits.waitMs),
                xWarn);
            return PlexoRead::Empty;
        }
        // Sleeps the retry interval or the time left, whichever is less, and at least 1 ms. With
        // retryMs 250 and 100 ms left it sleeps 100; the deadline has then passed, and a
        // still-empty answer ends the read as Empty.
        QThread::msleep(ulong(qMin<qint64>(limits.retryMs, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

bool plexoTimeLeftToTake(txDBService& service, const QString& logName)
{
    if (!HttpThreadDeadline::current().hasExpired())
        return true;
    service.vyrn().error(logName, QStringLiteral("the time for this step was up before the rows were taken"), xWarn);
    return false;
}

bool plexoRowsUsable(const QString& text, int* rows, QString* why)
{
    // Reading the rows is part of the step that asked for them (on the UI thread, the window's
    // start-up): past its time they are not read.
    const auto timeUp = [why] {
        if (!HttpThreadDeadline::current().hasExpired())
            return false;
        *why = QStringLiteral("the time for this step was up before the rows were read");
        return true;
    };
    if (timeUp())
        return false;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // The time is checked again after parsing, because parsing a large text can itself use up the
    // step's time.
    if (timeUp())
        return false;
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        *why = QStringLiteral("the answer is not a JSON array");
        return false;
    }
    const QJsonArray a = doc.array();
    for (const QJsonValue& v : a) {
        const QJsonValue aog = v.toObject().value(QLatin1String("AOG"));
        // An AOG counts when it is a non-empty string or any number, and an element that is not an
        // object fails too. An empty array passes with 0 rows.
        if (!v.isObject() || (aog.toString().isEmpty() && !aog.isDouble())) {
            *why = QStringLiteral("a row carries no AOG");
            return false;
        }
    }
    *rows = int(a.size());
    return true;
}
