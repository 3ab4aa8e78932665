/*
 * Implements the table service client and the process-wide settings around it. create takes the
 * response limit from a setting, and init builds the typed proxy that every call goes through.
 * proxy() throws while there is none. GetHotTable and GetTable with an object, and all UpdateTable
 * overloads, catch every failure, log it and return an empty text or an invalid QVariant. The
 * other calls pass failures to the caller. A lock-guarded pointer names the client that object
 * lists load through; the loader reads it on each load, and the destructor clears it only when it
 * points at the object being destroyed.
 */
#include "services/client/table/txdbservice.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/persistence/xj.h"
#include "core/objects/taobjectlist.h"
#include "core/reflection/reflect.h"
#include "core/serializer/tajinfo.h"
#include "core/serializer/tajo.h"
#include "services/client/ws/twsmessage.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

ZR_REGISTER(txDBService, "x.data.service")
{
    c.prop("onHotTableChanged", &txDBService::onHotTableChanged);
}

namespace {
// Atomic, so the setting can be written and read by create on different threads without the list
// lock.
std::atomic<int> g_inactivityLimitMs {DefaultTableInactivityLimitMs};

// Guards every read and write of g_listService, including the destructor's compare-and-clear, so a
// load never sees a half-replaced pointer.
std::mutex g_listServiceLock;
txDBService* g_listService = nullptr;
} // namespace

txDBService* objectListTableService()
{
    std::lock_guard g(g_listServiceLock);
    return g_listService;
}

void setObjectListTableService(txDBService* client)
{
    std::lock_guard g(g_listServiceLock);
    g_listService = client;
}

void installObjectListLoader()
{
    // The client is looked up on each load, not when the loader is installed, so a client set or
    // cleared later is honoured.
    setTableListLoader([](const QString& table, TObject* list, bool annotated) {
        txDBService* client = objectListTableService();
        if (!client) {
            list->vyrn().error(QStringLiteral("LoadFromServer"),
                               QStringLiteral("no table service client to load %1 from").arg(table));
            return;
        }
        // The returned text is dropped; GetHotTable has already logged any failure on its own
        // logger.
        client->GetHotTable(table, list, annotated);
    });
}

txDBService::~txDBService()
{
    std::lock_guard g(g_listServiceLock);
    // Only the registered client clears the pointer, so destroying a different table client leaves
    // the registered one in place.
    if (g_listService == this)
        g_listService = nullptr;
}

int tableServiceInactivityLimitMs()
{
    return g_inactivityLimitMs;
}

void setTableServiceInactivityLimitMs(int ms)
{
    // Zero or a negative value restores the default: setTableServiceInactivityLimitMs(0) stores
    // 10000.
    g_inactivityLimitMs = ms > 0 ? ms : DefaultTableInactivityLimitMs;
}

void txDBService::create()
{
    inherited::create();
    // The limit is read once here, so changing the setting later affects only clients created
    // after the change.
    Connection->inactivityLimitMs = tableServiceInactivityLimitMs();
    // The service's change notices come in on the side channel; they are only seen when read.
    wscReadsFrames = true;
}

void txDBService::init()
{
    inherited::init();
    try {
        // On any throw m_svc stays null, so every later call reaches proxy() and throws "not
        // connected".
        m_svc = std::make_unique<IDBServiceProxy>(GetService<IDBServiceProxy>());
    } catch (...) {
        const QString message = currentExceptionText();
        SetError(message);
        vyrn().error(message);
    }
}

const IDBServiceProxy& txDBService::proxy() const
{
    // The catching wrappers turn this into a logged error and an empty result; the pass-through
    // calls let it reach their caller.
    if (!m_svc)
        throw std::runtime_error("The table service is not connected");
    return *m_svc;
}

QString txDBService::GetHotTable(const QString& atable, TObject* alist, bool annotated)
{
    QString result;
    try {
        // The raw text is what the call returns, even when the annotated pass below changes what
        // the list reads.
        const QString text = proxy().GetHotTable(atable);
        result = text;
        QString rows = text;
        // If the annotated parse yields no info or no jv, rows stays the raw text, and the list
        // reads that unchanged.
        if (alist && annotated && !text.isEmpty()) {
            if (const std::unique_ptr<TAJInfo> info = aJ().joInfo(text); info && info->jv)
                rows = info->jv->escapedText();
        }
        // An empty text leaves the list untouched. A refused read becomes a throw, so the single
        // catch logs it and clears result, even though the service did answer.
        if (alist && !rows.isEmpty() && !xjtoObject(rows, alist, true))
            throw std::runtime_error(
                QStringLiteral("The table %1 could not be read into %2").arg(atable, alist->ClassName()).toStdString());
    } catch (...) {
        vyrn().error(QStringLiteral("txDBService.GetHotTable"), currentExceptionText());
        // An empty result means either an empty table or a failure; callers cannot tell them apart
        // from the return value alone.
        result.clear();
    }
    return result;
}

QString txDBService::GetTable(const QString& atable, TObject* aObject, const QString& asql)
{
    QString result;
    try {
        const QString text = proxy().GetTable(atable, asql);
        result = text;
        // Same flow as GetHotTable without the annotated pass: the list reads the raw text.
        if (aObject && !text.isEmpty() && !xjtoObject(text, aObject, true))
            throw std::runtime_error(QStringLiteral("The table %1 could not be read into %2")
                                         .arg(atable, aObject->ClassName())
                                         .toStdString());
    } catch (...) {
        vyrn().error(QStringLiteral("txDBService.GetTable"), currentExceptionText());
        result.clear();
    }
    return result;
}

QString txDBService::GetTable(const QString& atable, const QString& asql)
{
    // No catch here: proxy and service failures, including "not connected", reach the caller.
    return proxy().GetTable(atable, asql);
}
QString txDBService::GetHotRow(const QString& atable)
{
    return proxy().GetHotRow(atable);
}
int txDBService::GetHotTableCount(const QString& atable)
{
    return proxy().GetHotTableCount(atable);
}
QString txDBService::GetTableInfo(const QString& atable)
{
    return proxy().GetTableInfo(atable);
}
QString txDBService::EchoString(const QString& Value)
{
    return proxy().EchoString(Value);
}

bool txDBService::StartHotTable(const QString& atable, int aWaitMS, bool aDoJson, bool adoKill)
{
    return proxy().StartHotTable(atable, aWaitMS, aDoJson, adoKill);
}

QVariant txDBService::UpdateTable(const QString& atable, TObject* aObject, const QString& aKF)
{
    // Uses "ID" as the return field.
    return UpdateTable(atable, aObject, QStringLiteral("ID"), aKF);
}

QVariant txDBService::UpdateTable(const QString& atable, TObject* aObject, const QString& aRF, const QString& aKF)
{
    QString json;
    try {
        // A null object and a serialisation failure take the same path: logged, the service is not
        // called, and the result is an invalid QVariant.
        if (!aObject)
            throw std::runtime_error("No object to write");
        json = xj(aObject, true);
    } catch (...) {
        vyrn().error(QStringLiteral("UpdateTable"), currentExceptionText());
        return QVariant();
    }
    return UpdateTable(atable, json, aRF, aKF);
}

QVariant txDBService::UpdateTable(const QString& atable, const QString& aJO, const QString& arf, const QString& aKF)
{
    try {
        // The contract takes the key field before the return field, the JSON last.
        return proxy().UpdateTableRF(atable, aKF, arf, aJO);
    } catch (...) {
        // An invalid QVariant here marks a failure, as opposed to a null one.
        vyrn().error(QStringLiteral("UpdateTable"), currentExceptionText());
        return QVariant();
    }
}

void txDBService::InitWSC()
{
    try {
        const IDBServiceProxy& p = proxy();
        // With no WebSocket offered it returns quietly, leaving WSInfo and the side channel as
        // they were.
        if (!p.HasWS())
            return;
        // The unique_ptr deletes the info if WSConnectInfo throws or reports failure.
        std::unique_ptr<txWSConnectInfo> info(newObject<txWSConnectInfo>());
        if (!p.WSConnectInfo(*info)) {
            // Any earlier WSInfo is cleared before the throw, so a stale endpoint is not kept.
            setWSInfo(nullptr);
            throw std::runtime_error("The service offers a WebSocket but reported no endpoint");
        }
        // Released to setWSInfo, so the unique_ptr no longer deletes it. The side channel opens
        // only after this, because the inherited InitWSC opens on the WSInfo set here.
        setWSInfo(info.release());
        vyrn().Send(QStringLiteral("WSINFO"), getWSInfo());
        inherited::InitWSC();
    } catch (...) {
        vyrn().error(QStringLiteral("InitWSC"), currentExceptionText());
    }
}

void txDBService::wscIN(twcEventType aEvent, twsMessage* aMsg, QString aString)
{
    // The inherited handling runs first, then the message is logged.
    inherited::wscIN(aEvent, aMsg, aString);
    vyrn().Send(QStringLiteral("MSG IN"), aMsg);
}
