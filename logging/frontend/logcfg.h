#pragma once
// tLogCFG, tLogClassCFG and tLogMsg: the log configuration per class and the records it keeps.
#include "core/guardedvalue.h"
#include "core/reflection/method.h"
#include "core/reflection/object.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/typeinfo.h"
#include "logging/transport/logtransport.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

class tlogtest;

// One kept log record.
class tLogMsg : public TObject {
    ZR_OBJECT(tLogMsg, TObject)
public:
    QString Msg;
    QByteArray MsgData;
    // MsgData as reflection publishes it (a byte array): one element per byte, 0..255.
    std::vector<int> getMsgDataBytes() const;
    void setMsgDataBytes(const std::vector<int>& bytes);
    TDateTime TimeStamp;
    TxLogLevel Level = TxLogLevel::Info;
    QString ownerclass;
};

// One class's log configuration: its on/off switch, the logger last bound to it and the
// error records kept for it.
class tLogClassCFG : public TObject {
    ZR_OBJECT(tLogClassCFG, TObject)
public:
    ~tLogClassCFG() override;
    void create() override;

    bool getenable() const { return m_enable.load(); }
    void setenable(bool v) { m_enable.store(v); }
    QString GetOwnerClassLC() const { return OwnerClass.toLower(); }
    bool getAutoCreated() const { return m_autoCreated; }
    void setAutoCreated(bool v) { m_autoCreated = v; } // the file's entries are not made on demand
    qint64 GetMsgCount() const;
    qint64 GetErrorCount() const;
    TDateTime getLastReset() const;
    void setLastReset(TDateTime t);
    int getMaxErrors() const { return m_maxErrors.load(); }
    void setMaxErrors(int v) { m_maxErrors.store(v); }

    // Empties Errors and sets LastReset to now.
    void reset();

    QString OwnerClass; // the key the entry is filed under; set before the entry is shared
    int MaxMessages = 0;
    std::atomic<tlogtest*> Logger {nullptr};
    // Owned; guarded by listLock (records are kept from any sending thread).
    QList<tLogMsg*> Messages;
    QList<tLogMsg*> Errors;
    mutable std::mutex listLock;
    TObject* DataObject = nullptr;
    TObject* UIObject = nullptr;

private:
    std::atomic<bool> m_enable {false};
    std::atomic<int> m_maxErrors {0};
    bool m_autoCreated = false;
    TDateTime m_lastReset;
};

// The class-configuration table (`oLog`): one entry per class key, made on demand, and the
// global switch behind DISABLEVYRN. Loaded once from vyrn/vyrn.json below the base folder.
class tLogCFG : public TObject {
    ZR_OBJECT(tLogCFG, TObject)
public:
    ~tLogCFG() override;
    void create() override;

    // Reads the file into the table: the switches, and the class entries in place of those in
    // force. False when there is no file, the file cannot be read or is not valid, or it holds
    // an entry that is not an object (such entries are skipped; the others are taken).
    bool Load();
    // Writes the table with the entries in force to the file; false when that failed.
    bool Save();
    // Keeps an error record (level 3) of a class that has an entry under exactly the record's
    // log class, when KeepErrors is on: the newest MaxErrors of the entry stay. The loggers call
    // it with each record they sent. Safe from any thread.
    void HandleMessage(const TLogRecord& record);
    // The same with the record's fields as arguments.
    void HandleMessage(const QString& service, const QString& message, int level, int dataFormat,
                       const QByteArray& data, const QString& logClass, const QByteArray& messageData);

    // The entry of the class part of aClass (the text before the first "."), made when missing.
    tLogClassCFG* GetClass(const QString& aClass);
    tLogClassCFG* AddClass(const QString& aClass) { return GetClass(aClass); }
    // Splits a logger name "class.index.name"; parts that are not there leave their argument.
    static void StripClass(const QString& s, QString& aClass, int& aIndex, QString& aName);
    static QString classKey(const QString& name);
    // A snapshot of the entries in force.
    QHash<QString, tLogClassCFG*> entries() const;

    bool getEnabled() const { return m_enabled.load(); }
    void setEnabled(bool v); // also DISABLEVYRN := !v
    void REset();

    QString getserver() const; // the master logger's LogURI
    QString getprofile() const; // the transport's service
    bool getWatchesEnabled() const;
    int getport() const { return 0; }
    void ignoreText(const QString&) {}
    void ignoreBool(bool) {}
    void ignoreInt(int) {}
    bool getloaded() const { return m_loaded.load(); }
    bool getKeepErrors() const { return m_keepErrors.load(); }
    void setKeepErrors(bool v) { m_keepErrors.store(v); }
    int getMaxErrors() const { return m_maxErrors.load(); }
    void setMaxErrors(int v) { m_maxErrors.store(v); }
    int getErrorCount() const { return m_errorCount.load(); }
    void setErrorCount(int v) { m_errorCount.store(v); }
    void setloaded(bool v) { m_loaded.store(v); }
    TDateTime getLastError() const { return m_lastError.get(); }
    void setLastError(TDateTime t) { m_lastError.set(t); }
    TDateTime getLastReset() const { return m_lastReset.get(); }
    void setLastReset(TDateTime t) { m_lastReset.set(t); }

    // Filled from the file (not owning); the entries in force are in dic.
    TObjectList<tLogClassCFG> classes;
    TNotifyEvent onAfterSend;
    QString folder;
    QString fn;
    std::atomic<tlogtest*> Master {nullptr};
    // Class key (case-sensitive) -> entry; entries are never freed. Guarded by dicLock.
    QHash<QString, tLogClassCFG*> dic;
    mutable std::mutex dicLock;

private:
    std::atomic<bool> m_enabled {false};
    std::atomic<bool> m_loaded {false};
    std::atomic<bool> m_keepErrors {false};
    std::atomic<int> m_maxErrors {0};
    std::atomic<int> m_errorCount {0};
    GuardedValue<TDateTime> m_lastError;
    GuardedValue<TDateTime> m_lastReset;
};
