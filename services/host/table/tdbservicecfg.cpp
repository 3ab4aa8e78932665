/*
 * Keeps the table service's settings and hands them to the shared database pieces. Init gives them
 * to new connections, to the database gate (its call limit and periodic reporting) and to the
 * hot-table readers (their connector and allowed tables). The destructor stops those readers and
 * that reporting. HotTableChanged is the readers' change handler and sends a "HOT" notice through
 * the service's WebSocket side channel. dbServiceCFG finds this object by its "DBService" name.
 */
#include "services/host/table/tdbservicecfg.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/table/hotnotice.h"
#include "services/client/ws/twsmessage.h"
#include "services/host/server/txwsservice.h"
#include "services/host/table/databasegate.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/ttablereader.h"
#include "services/host/table/txdb.h"

#include <utility>

ZR_REGISTER(tDBserviceCFG, "x.data.table")
{
    c.prop("xdbServer", &tDBserviceCFG::xdbServer);
    c.prop("xdbDatabase", &tDBserviceCFG::xdbDatabase);
    c.prop("xdbUsername", &tDBserviceCFG::xdbUsername);
    c.prop("xdbDriver", &tDBserviceCFG::xdbDriver);
    c.prop("xdbPasswordFile", &tDBserviceCFG::xdbPasswordFile);
    c.prop("Tables", &tDBserviceCFG::getTables, &tDBserviceCFG::setTables);
    c.prop("xdbConnectTimeout", &tDBserviceCFG::connectTimeoutS);
    c.prop("xdbReadTimeout", &tDBserviceCFG::readTimeoutS);
    c.prop("xdbWriteTimeout", &tDBserviceCFG::writeTimeoutS);
    c.prop("maxDatabaseCalls", &tDBserviceCFG::maxDatabaseCalls);
}

void tDBserviceCFG::create()
{
    inherited::create();
    name = QStringLiteral("DBService");
}

DBSettings tDBserviceCFG::dbSettings() const
{
    // Copies the object's DBSettings base, which holds the fields the registration publishes.
    return *this;
}

QString tDBserviceCFG::getTables() const
{
    return Tables.join(QLatin1Char(','));
}

void tDBserviceCFG::setTables(const QString& tables)
{
    Tables.clear();
    // Empty pieces are skipped before trimming, so "a , b,,c" gives a, b and c.
    for (const QString& t : tables.split(QLatin1Char(','), Qt::SkipEmptyParts))
        Tables << t.trimmed();
}

tDBserviceCFG::~tDBserviceCFG()
{
    // A reader left running would call HotTableChanged on a freed object at its next change.
    TableReaders().stopAll();
    if (m_reporting)
        databaseGate().stopReporting();
}

void tDBserviceCFG::Init()
{
    inherited::Init();
    const DBSettings s = dbSettings();
    setDBSettings(s);
    databaseGate().setLimit(s.maxDatabaseCalls);
    // A database found unreachable under the settings before is tried afresh.
    databaseGate().reached();
    // std::exchange sets the flag and returns its old value, so reporting starts once however
    // often Init runs, and the destructor stops it only when it was started.
    if (!std::exchange(m_reporting, true))
        databaseGate().startReporting();
    // The lambda holds a copy of these settings, so readers connect with the values of the last
    // Init even if the fields change later.
    TableReaders().setConnector([s](const QString& connection) { return openDatabase(s, connection); });
    TableReaders().setAllowedTables(s.Tables);
    vyrn().Send(QStringLiteral("Database"), xdbServer + QLatin1Char('/') + xdbDatabase);
    vyrn().Send(QStringLiteral("Tables"), getTables());
}

void tDBserviceCFG::HotTableChanged(TObject* Sender)
{
    // Senders that are not table readers are ignored; only the reader's table name is read.
    if (const auto* reader = dynamic_cast<const tTableReader*>(Sender))
        sendHotNotice(reader->tn);
}

int tDBserviceCFG::sendHotNotice(const QString& tn)
{
    try {
        txWSService* wss = GetWSS();
        // With no WebSocket service or server, no peer can be reached, so the answer is 0 rather
        // than an error.
        if (!wss || !wss->wServer)
            return 0;
        const std::unique_ptr<twsMessage> m = newHotNotice(tn);
        return wss->wServer->SendToAll(m.get());
    } catch (...) {
        vyrn().error(QStringLiteral("HotTableChanged"), currentExceptionText());
        return 0;
    }
}

tDBserviceCFG* dbServiceCFG()
{
    return dynamic_cast<tDBserviceCFG*>(FindServiceCFG(QStringLiteral("DBService")));
}
