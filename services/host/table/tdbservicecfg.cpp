#include "services/host/table/tdbservicecfg.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/client/table/hotnotice.h"
#include "services/client/ws/twsmessage.h"

ZR_REGISTER(tDBserviceCFG, "x.data.table")
{
    c.prop("xdbServer", &tDBserviceCFG::xdbServer);
    c.prop("xdbDatabase", &tDBserviceCFG::xdbDatabase);
    c.prop("xdbUsername", &tDBserviceCFG::xdbUsername);
    c.prop("xdbDriver", &tDBserviceCFG::xdbDriver);
    c.prop("xdbPasswordFile", &tDBserviceCFG::xdbPasswordFile);
    c.prop("Tables", &tDBserviceCFG::Tables);
}

void tDBserviceCFG::create()
{
    inherited::create();
    name = QStringLiteral("DBService");
}

DBSettings tDBserviceCFG::dbSettings() const
{
    DBSettings s;
    s.xdbServer = xdbServer;
    s.xdbDatabase = xdbDatabase;
    s.xdbUsername = xdbUsername;
    s.xdbDriver = xdbDriver;
    s.xdbPasswordFile = xdbPasswordFile;
    s.Tables.clear();
    for (const QString& t : Tables.split(QLatin1Char(','), Qt::SkipEmptyParts))
        s.Tables << t.trimmed();
    return s;
}

void tDBserviceCFG::Init()
{
    inherited::Init();
    setDBSettings(dbSettings());
    vyrn().Send(QStringLiteral("Database"), xdbServer + QLatin1Char('/') + xdbDatabase);
    vyrn().Send(QStringLiteral("Tables"), Tables);
}

int tDBserviceCFG::HotTableChanged(const QString& tn)
{
    try {
        const std::unique_ptr<twsMessage> m = newHotNotice(tn);
        return sendToPeers(m.get());
    } catch (...) {
        vyrn().error(QStringLiteral("HotTableChanged"), currentExceptionText());
        return 0;
    }
}

int tDBserviceCFG::sendToPeers(twsMessage*)
{
    return 0;
}

tDBserviceCFG* dbServiceCFG()
{
    return dynamic_cast<tDBserviceCFG*>(FindServiceCFG(QStringLiteral("DBService")));
}

void hotTableChanged(const QString& tn)
{
    if (tDBserviceCFG* cfg = dbServiceCFG())
        cfg->HotTableChanged(tn);
}
