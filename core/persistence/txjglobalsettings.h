#pragma once
// tXJGlobalSettings: the JSON facade's process-wide switches and the settings object that mirrors them.
// A save or load takes one snapshot of the switches when it starts, so a switch flipped by another
// thread never changes a call half-way.
#include "core/reflection/strings.h"

#include <QStringList>

// The four switches at one moment.
struct tXJSwitches {
    bool log = true;
    bool logOnlyExcluded = false;
    bool logEvents = false;
    bool exComps = true;

    bool operator==(const tXJSwitches&) const = default;
};
tXJSwitches xjSwitches();

// The classes whose loggers the log switch turns on and off.
QStringList xjLoggerClasses();

class tXJGlobalSettings : public TPersistent {
    ZR_OBJECT(tXJGlobalSettings, TPersistent)
public:
    // Applies the current log switch through setlog and takes over the other three.
    void create() override;

    bool getlog() const { return m_log; }
    // Also switches the loggers of the engine's classes (xjLoggerClasses) and logs the change.
    void setlog(bool v);
    bool getlogonlyExcluded() const { return m_logOnlyExcluded; }
    void setlogonlyexcluded(bool v);
    bool getlogEvents() const { return m_logEvents; }
    void setlogevents(bool v);
    bool getExComps() const { return m_exComps; }
    void setExComps(bool v);

private:
    bool m_log = true;
    bool m_logOnlyExcluded = false;
    bool m_logEvents = false;
    bool m_exComps = true;
};

// The settings object in force; made on first use when start-up has not made one yet.
tXJGlobalSettings& xjGlobals();
// Start-up: puts a new settings object in place. The previous one is kept alive, since a
// caller may still hold it (start-up makes two in all).
tXJGlobalSettings& newXjGlobals();
