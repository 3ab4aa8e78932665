#pragma once
// txAppUpdate: the update thread, which fetches, checks and installs a newer copy of the program.
// Compares the running executable with its copy on the file service and, when the server's copy is
// newer, downloads it beside the executable, checks it, swaps the two files and restarts the
// program. It checks on its first pass, then every CheckInterval ms, and when the user asks. Only
// an HTTPS service is asked, the download streams to disk, and a build refused by its checks is not
// fetched again while the server offers it unchanged. It never touches a widget: logging, the
// events, the swap and the restart are handed to the UI thread, which it waits for, and a hand-over
// is given up once the thread is being stopped. Stopping it also cancels the transfer it is in.
#include "app/update/txappupdatecfg.h"
#include "core/guardedvalue.h"
#include "core/reflection/method.h"
#include "core/thread/txloopthread.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

class tbsFile;
class txFS;
class UpdateFileOps;

using txAppUpdateErrorEvent = TEvent<QString>;
using txAppUpdateReadyEvent = TEvent<>;
using txAppUpdateEvent = TEvent<bool&>;

class txAppUpdate : public TXLoopThread {
    ZR_OBJECT(txAppUpdate, TXLoopThread)
public:
    // The download of the executable may pause this long between bytes.
    static constexpr int kDownloadInactivityMs = 10000;
    static constexpr int kConnectTimeoutMs = 800;

    txAppUpdate();
    ~txAppUpdate() override;
    void create() override;

    QString getServer() const { return m_server.get(); }
    void setServer(const QString& v) { m_server.set(v); }
    QString getServerPath() const { return m_serverPath.get(); }
    // Appends a "\" when missing.
    void setServerPath(const QString& v);
    QString getAppExe() const;
    QString getAppPath() const;
    QString getAppFullFN() const { return m_appFullFN.get(); }
    QString getServerEXE() const;
    QString getAppTempFile() const;
    QString getDLTempFile() const;
    bool getConnected() const { return m_connected.load(); }
    bool getNeedsUpdate() const { return m_needsUpdate.load(); }
    // true calls onNeedsUpdate (on this thread).
    void setNeedsUpdate(bool v);
    QString geterror() const;
    // A non-empty text calls onError on the UI thread.
    void seterror(const QString& v);
    bool getAutoRestart() const { return m_autoRestart.load(); }
    void setAutoRestart(bool v) { m_autoRestart.store(v); }
    int getCheckInterval() const { return m_checkInterval.load(); }
    void setCheckInterval(int v) { m_checkInterval.store(v); }
    bool CheckOnStartup = false;
    TDateTime getlastCheck() const;
    bool getUpdateRequested() const { return m_updateRequested.load(); }
    void setUpdateRequested(bool v) { m_updateRequested.store(v); }
    bool getcancelled() const { return m_cancelled.load(); }
    void setcancelled(bool v) { m_cancelled.store(v); }
    bool getLogEnable() const { return m_logEnable.load(); }
    void setLogEnable(bool v) { m_logEnable.store(v); }
    int getCheckCount() const { return m_checkCount.load(); }
    QString getLastResult() const { return m_lastResult.get(); }
    txAppUpdateCFG* cfg = nullptr; // owned

    txAppUpdateErrorEvent onError;
    txAppUpdateReadyEvent onReady;
    txAppUpdateEvent onCanUpdate;
    txAppUpdateEvent onNeedsUpdate;

    txFS* fs = nullptr; // owned; made by init on this thread
    tbsFile* EXEFile = nullptr; // owned
    bool GotCFG = false;

    // From the UI thread: check at the next pass.
    void RequestUpdate();

    bool DoUpdate(bool force);
    bool GetEXE();
    bool GetUpdateFile();
    bool ApplyUpdateFile();
    void AppRestart();
    // Connects the file client. Loop-thread construction calls it too; it does nothing until
    // the thread is made.
    void init() override;
    bool Del(const QString& afn);
    void doLog(const QString& s, bool iserror = false);
    void fsReady(TObject* sender);
    void fsError(int acode, QString aMsg, TObject* aobject);

    // Seams: the program file (default: the executable's path taken at start), the file
    // operations of the swap, and what the restart does with its parameters (default: the
    // application manager's restart).
    void setAppFullFN(const QString& path) { m_appFullFN.set(path); }
    UpdateFileOps* fileOps = nullptr; // not owned; nullptr: the file system's
    std::function<void(const QString&)> restartHandler;

protected:
    void Work() override;

private:
    // Runs `fn` on the UI thread and waits; false when given up because the thread is stopping.
    bool handOver(const std::function<void()>& fn);
    void setLastResult(const QString& v) { m_lastResult.set(v); }
    void setConnected(bool v) { m_connected.store(v); }
    // The digest published beside the server's executable; empty with the reason in `why` when
    // there is none.
    QByteArray fetchPublishedDigest(QString* why);
    bool downloadAndVerify();
    void freeEXEFile();

    bool m_made = false;
    bool m_connecting = false; // update thread only
    std::atomic<bool> m_connected {false};
    std::atomic<bool> m_needsUpdate {false};
    std::atomic<bool> m_autoRestart {false};
    std::atomic<int> m_checkInterval {0};
    std::atomic<qint64> m_lastCheckMs {0}; // since the epoch; 0: never
    std::atomic<bool> m_updateRequested {false};
    std::atomic<bool> m_cancelled {false};
    std::atomic<bool> m_logEnable {false};
    std::atomic<int> m_checkCount {0};

    GuardedValue<QString> m_server;
    GuardedValue<QString> m_serverPath {QStringLiteral("\\xApps\\")};
    GuardedValue<QString> m_appFullFN;
    GuardedValue<QString> m_error;
    GuardedValue<QString> m_lastResult;

    // What the listing and the digest beside it say of the server's copy.
    struct Offer {
        qint64 size = 0;
        QString writeTime; // the listing's, to the millisecond
        QByteArray digest;
        bool operator==(const Offer&) const = default;
    };
    // The last build whose checks failed after its download; it is not downloaded again while
    // the server offers it unchanged. Update thread only.
    std::optional<Offer> m_refusedOffer;
};

// The process's update thread; nullptr before InitAppUpdate and after destroyAppUpdate.
txAppUpdate* xAppUpdate();
// Makes the update thread with `interval` as its check interval unless the settings file gave
// one, points it at the update service of the service settings, and starts it when `start`.
txAppUpdate* InitAppUpdate(int interval, bool start);
// Asks the thread to stop without waiting for it: its transfer ends, and from now on nothing is
// swapped or restarted.
void requestAppUpdateStop();
// Stops and joins the thread and frees it.
void destroyAppUpdate();
