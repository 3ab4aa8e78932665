#pragma once
// tlogtest: the production logger every object reaches through vyrn() (not a test), with its listener
// events.
#include "core/logger.h"
#include "core/reflection/method.h"
#include "core/reflection/notify.h"
#include "core/reflection/object.h"
#include "logging/transport/logtransport.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

class tLogClassCFG;
class TLogConnection;
class TxLiveWatchesMessage;

// Sent-record listeners: message, level text, service, data format, data / message, level text.
using tLogTestSend = TEvent<const QString&, const QString&, const QString&, int, const QByteArray&>;
using tLogTestSendSimples = TEvent<const QString&, const QString&>;
using tEHEvent = TEvent<TObject*, const std::exception&>;
using tAppLogEvent = TEvent<const QVariant&, const QString&>;
using tliblogevent = TEvent<TObject*, bool>;
using tWatchEvent = TEvent<QStringList&>;

// The level a record travels with. Not the identity: xinfo is the lowest (Info).
TxLogLevel toTxLogLevel(TLevel l);

// A logger: one per class (or per object for classes on the per-object list), plus the
// master. It forms a record from a log call when it is on, lets the transport's minimum level
// decide whether the record leaves the process, keeps a copy when asked and counts the call.
// Any thread may log through any logger.
class tlogtest : public TObject, public TLogger {
    ZR_OBJECT(tlogtest, TObject)
public:
    explicit tlogtest(bool aenabled = false) : m_initialEnabled(aenabled) {}
    ~tlogtest() override;
    void create() override;

    // ---- TLogger
    using TLogger::error;
    using TLogger::Send;
    using TLogger::warn;
    bool getenabled() override { return isEnabled(); }
    void setenabled(bool v) override;
    void Send(const QVariant& v, TLevel aLevel = xNormal) override;
    void Send(const QString& s, const QVariant& v, TLevel aLevel = xNormal) override;
    void Send(const QVariant& v, const TObject* aobject, TLevel aLevel = xNormal) override;
    void Send(const QString& s, const QStringList& strings) override;
    void SendBig(const QVariant& v, const TObject* aobject) override;
    void error(const QVariant& v, TLevel aLevel = xError) override;
    void error(const QVariant& v, const TObject* aobject, TLevel aLevel = xError) override;
    void error(const QString& s, const QVariant& v, TLevel aLevel = xError) override;
    void warn(const QVariant& v, TLevel aLevel) override;
    void warn(const QVariant& v, const TObject* aobject, TLevel aLevel) override;
    void warn(const QString& s, const QVariant& v, TLevel aLevel) override;
    void info(const QVariant& v) override;

    // ---- switches and binding
    bool isEnabled() const;
    QString OwnerClass() const;
    // Names the logger and binds it to its class configuration ("MASTER": the master).
    void setownerclass(const QString& v);
    TObject* ownerObject() const { return m_ownerObject.load(); }
    void setOwnerObject(TObject* o) { m_ownerObject.store(o); }
    tLogClassCFG* MyCFG() const { return m_myCFG.load(); }
    void setmyCFG(tLogClassCFG* c);

    // ---- counting and keeping
    qint64 msgcount() const { return m_msgcount.load(); }
    bool KeepMessages() const { return m_keepMessages.load(); }
    void SetKeepMessages(bool v);
    // The kept copies (empty records for those that did not leave the process).
    QList<TLogRecord> MsgList() const;
    bool hasMsgList() const;
    TNotifyEvent onKeptMsg() const;
    void setOnKeptMsg(const TNotifyEvent& h);
    // Changes Notify's handlers under the logger's lock; use these while other threads log.
    void addListener(const txNotifyEvent& h);
    void removeListener(const txNotifyEvent& h);
    void DoMsg(const TLogRecord& amsg);
    void After();

    // ---- information text and probes
    QString getInfoStr() const; // computed once, then cached
    void setInfoStr(const QString& s);
    bool noInfo() const { return m_noInfo.load(); }
    void setnoInfo(bool v) { m_noInfo.store(v); }
    QString getcpu() const;
    bool getisdev() const;
    QStringList Dev() const;
    void setDev(const QStringList& d);

    // ---- transport
    void Init(const QString& aserver, const QString& aservice, int aport);
    QString server() const;
    QString service() const;
    QString LogURI() const;
    double Clientid() const;
    bool Connected() const;
    QString State() const;
    QString AppVer() const { return QString(); }
    void AfterLoggerCreate(TObject* sender, TLogConnection* conn);
    void zq9CmdIn(TObject* sender, const QString& acmd, QString& r);
    void gSent(const QString& AMsg, int ALevel, const QString& AService, int ADataFormat, const QByteArray& AData);

    // ---- listeners and handlers
    tLogTestSend onLogSent() const;
    void setOnLogSent(const tLogTestSend& h);
    tLogTestSendSimples onLogSentSimples() const;
    void SetOnLogSentSimples(const tLogTestSendSimples& h);
    tAppLogEvent onAppLog() const;
    void SetOnAppLog(const tAppLogEvent& h); // on the master: on every per-class logger too
    tEHEvent onEH() const;
    void setonEH(const tEHEvent& h); // on the master: on every per-class logger too
    tWatchEvent onWatches() const;
    void setOnWatches(const tWatchEvent& h);
    bool EnableWatches() const { return m_enableWatches.load(); }
    // On: the logger answers the viewer's live-watch command (HandleLiveWatches).
    void SetEnableWatches(bool v);
    QStringList watches() const;
    void setwatches(const QStringList& w);
    // Sets the line aname=aval of watches (replacing the line of that name, or appending).
    void W(const QString& aname, const QString& aval);
    void W(const QString& aname, const char* aval) { W(aname, QString::fromUtf8(aval)); }
    void W(const QString& aname, bool aval);
    void W(const QString& aname, int aval) { W(aname, qint64(aval)); }
    void W(const QString& aname, qint64 aval);
    void W(const QString& aname, double aval);
    // The live-watch broadcast: onWatches with watches, then the watch thread's values.
    void HandleLiveWatches(TObject* sender, TxLiveWatchesMessage& M);

    // ---- the rest of the interface
    void vs(const QVariant& v) { Send(v, xNormal); }
    void vo(const TObject* aobject);
    // A coloured line straight to the transport and the debug log; neither kept nor counted.
    void Log(const QString& adesc, const QVariant& aval, const QString& acol, const TObject* aobject = nullptr);
    // Gathers the device information again and sends its JSON; the result is empty.
    QString NewInfo();
    void AppLog(const QVariant& v, TLevel aLevel);
    void EH(TObject* sender, const std::exception& E);
    void StartTimer(const QString& aName);
    void EndTimer(const QString& aname);
    TDateTime DefaultTimer() const;
    // Starts the log viewer from the base folder when it is there; else logs "Cannot find
    // client". False when nothing was started.
    bool RunClient();
    QString GetDeviceInfo() const;
    void SendDeviceInfo();
    void disConnect();
    void init();
    void init(const QString& aserver);
    void InitNoInfo(const QString& aserver, const QString& aservice, int aport);
    bool isMine(const TObject* aObject) const;
    // The log host init() connects to when given none (a broker on the developer's machine).
    static constexpr const char* kDevLogHost = "127.0.0.1";
    static constexpr int kDevLogPort = 7337;

    bool logtoserver() const { return m_logtoserver.load(); }
    void setlogtoserver(bool v) { m_logtoserver.store(v); }
    bool loglocal() const { return m_loglocal.load(); }
    void setloglocal(bool v) { m_loglocal.store(v); }
    bool logtodebug() const { return m_logtodebug.load(); }
    void setlogtodebug(bool v) { m_logtodebug.store(v); }
    bool EnableST() const { return m_enableST.load(); }
    void setEnableST(bool v) { m_enableST.store(v); }
    bool EnableFullSTSend() const { return m_enableFullSTSend.load(); }
    void setEnableFullSTSend(bool v) { m_enableFullSTSend.store(v); }

    // The name of an enumeration value.
    template<class T> static QString Enum(T value)
    {
        return zrEnumInfo(static_cast<T*>(nullptr)).nameOf(qint64(value));
    }

    // Members nothing in the program sets or reads.
    int OwnerIndex = 0;
    QString ownerName;
    QStringList IPs;
    tliblogevent OnENabledChange;

    // Public fields.
    txNotify* Notify = nullptr; // owned; listeners told after a copy was kept
    QStringList LC;

private:
    template<class Make> bool record(TxLogLevel level, Make make);
    // Hands a record this logger sent to the configuration table, which keeps errors.
    void keepError(const TLogRecord& r);

    const bool m_initialEnabled;
    std::atomic<bool> m_enabled {false};
    std::atomic<tLogClassCFG*> m_myCFG {nullptr};
    std::atomic<TObject*> m_ownerObject {nullptr};
    std::atomic<qint64> m_msgcount {0};
    std::atomic<bool> m_keepMessages {false};
    std::atomic<bool> m_noInfo {false};
    std::atomic<bool> m_enableWatches {false};
    std::atomic<bool> m_logtoserver {false};
    std::atomic<bool> m_loglocal {false};
    std::atomic<bool> m_logtodebug {false};
    std::atomic<bool> m_enableST {false};
    std::atomic<bool> m_enableFullSTSend {false};

    // Guards everything below.
    mutable std::mutex m_lock;
    QString m_ownerClass;
    std::unique_ptr<QList<TLogRecord>> m_msgList;
    TNotifyEvent m_onKeptMsg;
    mutable QString m_infoStr;
    QStringList m_dev;
    QString m_server;
    QString m_service;
    QString m_logURI;
    QStringList m_watches;
    tWatchEvent m_onWatches;
    tLogTestSend m_onLogSent;
    tLogTestSendSimples m_onLogSentSimples;
    tAppLogEvent m_onAppLog;
    tEHEvent m_onEH;
    QDateTime m_timerStart;
};
