#pragma once
// txDBService: the client of the table service.
// It reads tables as the service's JSON texts (and fills object lists from them), writes objects as
// JSON rows, and opens the service's WebSocket side channel when the service offers one. The Plexo
// managers derive from it: they override create() (calling it first) and init() (calling it first,
// then reading their tables, then InitWSC), and are made with newService<T>(address), which
// connects and so runs their init.
//
// Three groups never raise: the hot table, the table with an object and the updates log their
// failure (under "txDBService.GetHotTable", "txDBService.GetTable" and "UpdateTable") and
// return an empty text or an unassigned variant. The other operations let the call's failure
// (EServiceCall) reach the caller.
//
// The managers call it on the UI thread, so no call may hang: connecting is limited as every
// service call is (serviceConnectLimitMs, 2 s by default) and, when no per-request `timeout` is
// set, a silent answer by tableServiceInactivityLimitMs() (a setting, 10 s by default).
// (The side-channel headers are here because making the client destroys the base's side-channel
// members and needs their complete types.)
#include "services/client/base/txdataservice.h"
#include "services/client/table/idbservice.h"
#include "services/client/ws/twsclient.h"
#include "services/client/ws/txwsconnectinfo.h"

#include <QString>
#include <QVariant>

#include <memory>

// handler(table)
using txDBHotChangeEvent = TEvent<QString>;

class txDBService : public txDataService {
    ZR_OBJECT(txDBService, txDataService)
public:
    using txDataService::create;
    // Takes the response limit from the settings and has the side channel read its frames.
    void create() override;

    // The inherited init, then the proxy. A failure sets error and is logged; onReady then does
    // not fire.
    void init() override;
    // Asks HasWS; when it is true, takes WSConnectInfo as WSInfo, logs "WSINFO" with it and opens
    // the side channel on it. Any failure is logged as "InitWSC".
    void InitWSC() override;
    // Logs "WSC IN" (the inherited watcher), then "MSG IN" with the message.
    void wscIN(twcEventType aEvent, twsMessage* aMsg, QString aString) override;

    ~txDBService() override;

    // The table's text, or empty. When `alist` is given and the text is not empty, the facade
    // reads the array into it (xjtoObject: the elements are replaced by new ones); a text the list
    // cannot take fails the call. With `annotated` what the list reads is the text after the
    // annotated-JSON pass (its "$field-meta" members applied and taken out). A manager that
    // synchronises its records by AOG passes no list and hands the text to txList::FromJ itself.
    QString GetHotTable(const QString& atable, TObject* alist, bool annotated = false);
    // The same pattern over GetTable.
    QString GetTable(const QString& atable, TObject* aObject, const QString& asql);

    QString GetTable(const QString& atable, const QString& asql);
    QString GetHotRow(const QString& atable);
    int GetHotTableCount(const QString& atable);
    QString GetTableInfo(const QString& atable);
    QString EchoString(const QString& Value);
    bool StartHotTable(const QString& atable, int aWaitMS, bool aDoJson, bool adoKill);

    // Writes the object as one row: the row whose key field aKF equals the object's is replaced,
    // or a row is added. The result is the written row's "ID" (or aRF) value; unassigned
    // (an invalid QVariant) after a failure, null when the service wrote nothing.
    QVariant UpdateTable(const QString& atable, TObject* aObject, const QString& aKF);
    QVariant UpdateTable(const QString& atable, TObject* aObject, const QString& aRF, const QString& aKF);
    // The same with the row's JSON object text.
    QVariant UpdateTable(const QString& atable, const QString& aJO, const QString& arf, const QString& aKF);

    txDBHotChangeEvent onHotTableChanged; // declared; nothing fires it

    // The typed proxy made by init; nullptr before.
    IDBServiceProxy* svc() const { return m_svc.get(); }

private:
    // The proxy; raises when there is none yet.
    const IDBServiceProxy& proxy() const;

    std::unique_ptr<IDBServiceProxy> m_svc;
};

// The table client's response limit in ms, used when no per-request time-out is set: a setting
// (the services settings hand it over at start-up); clients made afterwards take it. Connecting
// has the limit every service call has (serviceConnectLimitMs, 2 s by default).
int tableServiceInactivityLimitMs();
void setTableServiceInactivityLimitMs(int ms);
inline constexpr int DefaultTableInactivityLimitMs = 10000;

// The table client that object lists (taObjectList::LoadFromServer) load their tables from; not
// owned, and let go when that client is destroyed. Nothing in the program sets one.
txDBService* objectListTableService();
void setObjectListTableService(txDBService* client);
// Plugs the object lists' loader into core: a list loads its table through GetHotTable of the
// client above, or logs that there is none (start-up).
void installObjectListLoader();
