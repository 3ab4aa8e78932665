#pragma once
// tDBserviceCFG, the table service's settings (the database, the tables it serves; never the
// password) and its change notice: the "HOT" message to the service's WebSocket peers when a hot
// table's text changed.
#include "services/host/server/txdataservicecfg.h"
#include "services/host/table/dbsettings.h"

#include <QString>
#include <QStringList>

class twsMessage;

class tDBserviceCFG : public txDataServiceCFG {
    ZR_OBJECT(tDBserviceCFG, txDataServiceCFG)
public:
    // Named "DBService", the host's key for the table service.
    void create() override;
    // Loads the settings and hands the database settings to every connection made afterwards.
    void Init() override;

    QString xdbServer;
    QString xdbDatabase;
    QString xdbUsername;
    QString xdbDriver = QStringLiteral("MySQL");
    QString xdbPasswordFile;
    // The served tables, separated by ",".
    QString Tables = DBSettings::defaultTables().join(QLatin1Char(','));

    DBSettings dbSettings() const;

    // Called on a reader's thread when table `tn` changed: sends the "mktext" message with fn
    // "HOT" and the table's name to every peer of the service's WebSocket side channel. The
    // number of peers it went to.
    int HotTableChanged(const QString& tn);

protected:
    // Sends to the side channel's peers; none without one.
    virtual int sendToPeers(twsMessage* aMsg);
};

// The table service's settings the process made, or nullptr.
tDBserviceCFG* dbServiceCFG();
// A hot-table reader's change notice: the settings' HotTableChanged when there are settings.
void hotTableChanged(const QString& tn);
