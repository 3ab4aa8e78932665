/*
 * Registers the update settings for reflection and implements the parts that reach beyond their
 * own fields: the owned version objects, handing the log and interval settings on to the linked
 * update thread, reading the results back from it, and saving. The AU link joins the two objects.
 * Without it, the setters keep only their own copy and the result getters return fixed texts.
 * Every save goes through SaveShared's lock, so SetUpdated and SaveLast may be called on either
 * thread.
 */
#include "app/update/txappupdatecfg.h"

#include "app/update/txappupdate.h"
#include "app/update/txverinfo.h"
#include "core/reflection/reflect.h"

// LastVersion, LastCheck, LastResult and Error have no setter here, so reflection can only read
// them. TempParam and ThisVersion are public but left out of the stored file.
ZR_REGISTER(txAppUpdateCFG, "app.update")
{
    c.prop("Enabled", &txAppUpdateCFG::getEnabled, &txAppUpdateCFG::setEnabled);
    c.prop("Auto", &txAppUpdateCFG::getAuto, &txAppUpdateCFG::setAuto);
    c.prop("WasUpdated", &txAppUpdateCFG::getWasUpdated, &txAppUpdateCFG::setWasUpdated);
    c.prop("LastVersion", &txAppUpdateCFG::getLastVersion);
    c.prop("RestartParams", &txAppUpdateCFG::getRestartParams, &txAppUpdateCFG::setRestartParams);
    c.prop("LogEnable", &txAppUpdateCFG::getLogEnable, &txAppUpdateCFG::setLogEnable);
    c.prop("CheckInterval", &txAppUpdateCFG::getCheckInterval, &txAppUpdateCFG::setCheckInterval);
    c.prop("LastCheck", &txAppUpdateCFG::getLastCheck).readOnly();
    c.prop("LastResult", &txAppUpdateCFG::getLastResult).readOnly();
    c.prop("CopyParams", &txAppUpdateCFG::getCopyParams, &txAppUpdateCFG::setCopyParams);
    c.prop("Error", &txAppUpdateCFG::getError).readOnly();
    c.prop("TempParam", &txAppUpdateCFG::getTempParam, &txAppUpdateCFG::setTempParam).isPublic().notStored();
    c.prop("ThisVersion", &txAppUpdateCFG::ThisVersion).isPublic().notStored().readOnly();
}

// AU is not deleted: this object does not own the update thread.
txAppUpdateCFG::~txAppUpdateCFG()
{
    delete m_lastVersion;
    delete ThisVersion;
}

void txAppUpdateCFG::create()
{
    inherited::create();
    // Any objects from an earlier create are freed first, so calling create again does not leak
    // them.
    delete m_lastVersion;
    m_lastVersion = newObject<txSavedVerInfo>();
    delete ThisVersion;
    ThisVersion = newObject<txVerInfo>();
    setRestartParams(QString::fromLatin1(kDefaultRestartParams));
}

// The update thread keeps its own copy, so each change is pushed to it while it is linked. Without
// AU only this copy changes.
void txAppUpdateCFG::setLogEnable(bool v)
{
    m_logEnable.store(v);
    if (AU)
        AU->setLogEnable(v);
}

void txAppUpdateCFG::setCheckInterval(int v)
{
    m_checkInterval.store(v);
    if (AU)
        AU->setCheckInterval(v);
}

// A TDateTime of 0 stands for never checked when no thread is linked.
TDateTime txAppUpdateCFG::getLastCheck() const
{
    return AU ? AU->getlastCheck() : TDateTime(0);
}

QString txAppUpdateCFG::getLastResult() const
{
    return AU ? AU->getLastResult() : QStringLiteral("Not connected to uppdate object");
}

QString txAppUpdateCFG::getError() const
{
    return AU ? AU->geterror() : QStringLiteral("Not connected to update object");
}

// The flag is set before the save so that the written file already holds WasUpdated = true.
bool txAppUpdateCFG::SetUpdated()
{
    setWasUpdated(true);
    return SaveLast();
}

// LastVersion becomes a snapshot of the running executable's version, which ThisVersion read
// before any swap. It is then written to the file.
bool txAppUpdateCFG::SaveLast()
{
    m_lastVersion->AssignFrom(ThisVersion);
    return SaveShared();
}

// The UI thread (the update button) and the update thread both save, so the lock keeps two writes
// of the same file from overlapping. Save's result is passed back unchanged.
bool txAppUpdateCFG::SaveShared()
{
    std::lock_guard l(m_saveLock);
    return Save();
}
