#pragma once
// tDBserviceCFG: the table service's settings and its "HOT" change notice.
// The "HOT" message to the service's WebSocket peers when a hot table's text changed.
#include "services/host/server/txdataservicecfg.h"
#include "services/host/table/dbsettings.h"

#include <QString>
#include <QStringList>

// Its settings are the fields of DBSettings (dbsettings.h), each published under its name in the
// settings file by one line of the registration (tdbservicecfg.cpp).
class tDBserviceCFG : public txDataServiceCFG, public DBSettings {
    ZR_OBJECT(tDBserviceCFG, txDataServiceCFG)
public:
    // Named "DBService", the host's key for the table service.
    void create() override;
    // Stops the hot-table readers (their change handler is this object) and the timely writing
    // of database refusals.
    ~tDBserviceCFG() override;
    // Loads the settings and hands the database settings to every connection made afterwards
    // and to the hot-table readers (their connections and their allowed tables); from now on
    // refused database calls are written when their interval ends.
    void Init() override;

    // The served tables as the settings file has them: one text, separated by ",".
    QString getTables() const;
    void setTables(const QString& tables);

    DBSettings dbSettings() const;

    // The change handler of the readers the service starts; Sender is the reader, on its own
    // thread. Sends the notice of the reader's table (sendHotNotice).
    void HotTableChanged(TObject* Sender);
    // The "mktext" message with fn "HOT" and the table's name, to every peer of the service's
    // WebSocket side channel; the number of peers it went to (0 without a side channel).
    int sendHotNotice(const QString& tn);

private:
    bool m_reporting = false;
};

// The table service's settings the process made, or nullptr.
tDBserviceCFG* dbServiceCFG();
