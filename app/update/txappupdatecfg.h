#pragma once
// txAppUpdateCFG: the update settings and the last results, saved as "CFG/(txAppUpdateCFG).json" by
// the one instance the update thread owns. Results read through to the thread.
#include "core/guardedvalue.h"
#include "core/objects/tao.h"
#include "core/reflection/typeinfo.h"

#include <QString>

#include <atomic>
#include <mutex>

class txAppUpdate;
class txSavedVerInfo;
class txVerInfo;

class txAppUpdateCFG : public TAO {
    ZR_OBJECT(txAppUpdateCFG, TAO)
public:
    static constexpr const char* kDefaultRestartParams = "sleep --sleepms=1000 nosplash=1";

    ~txAppUpdateCFG() override;
    void create() override;

    // Every value is read by the update thread (when it saves) and may be set by the UI thread.
    bool getEnabled() const { return m_enabled.load(); }
    void setEnabled(bool v) { m_enabled.store(v); }
    bool getAuto() const { return m_auto.load(); }
    void setAuto(bool v) { m_auto.store(v); }
    // Set by the update after a swap, cleared by the update button; read on either thread.
    bool getWasUpdated() const { return m_wasUpdated.load(); }
    void setWasUpdated(bool v) { m_wasUpdated.store(v); }
    txSavedVerInfo* getLastVersion() const { return m_lastVersion; }
    QString getRestartParams() const { return m_restartParams.get(); }
    void setRestartParams(const QString& v) { m_restartParams.set(v); }
    bool getLogEnable() const { return m_logEnable.load(); }
    void setLogEnable(bool v);
    int getCheckInterval() const { return m_checkInterval.load(); }
    void setCheckInterval(int v);
    TDateTime getLastCheck() const;
    QString getLastResult() const;
    bool getCopyParams() const { return m_copyParams.load(); }
    void setCopyParams(bool v) { m_copyParams.store(v); }
    QString getError() const;

    // One more parameter for the next restart; not stored. Set by the UI thread.
    QString getTempParam() const { return m_tempParam.get(); }
    void setTempParam(const QString& v) { m_tempParam.set(v); }
    // The running executable's version, read from its file when the thread is made, before any
    // swap can replace the file.
    txVerInfo* ThisVersion = nullptr; // owned
    txAppUpdate* AU = nullptr;

    // WasUpdated := true, LastVersion := ThisVersion, then the file is saved.
    bool SetUpdated();
    // The same without WasUpdated.
    bool SaveLast();
    // Save for either thread: the file is written by one at a time.
    bool SaveShared();

private:
    std::atomic<bool> m_wasUpdated {false};
    txSavedVerInfo* m_lastVersion = nullptr; // owned
    std::atomic<bool> m_enabled {true};
    std::atomic<bool> m_auto {true};
    std::atomic<bool> m_logEnable {true};
    std::atomic<int> m_checkInterval {60000};
    std::atomic<bool> m_copyParams {true};
    // The texts the UI thread sets.
    GuardedValue<QString> m_restartParams;
    GuardedValue<QString> m_tempParam;
    std::mutex m_saveLock;
};
