#pragma once
// Vyrn module: the log module's process-wide state (loggers, class settings, statistics, master logger).
#include <QList>
#include <QString>

#include <atomic>

class TObject;
class tlogtest;
class tLogCFG;
class TWatch;

// The log module's process-wide state: the logger tables, the class configuration, the
// message statistics and the master logger. Every function here is safe from any thread;
// loggers and table entries, once made, live until the process ends.

// When true every logger is off (the configuration's Enabled switch, inverted).
extern std::atomic<bool> DISABLEVYRN;
// Records counted over all loggers (64 bits: it never wraps in practice).
extern std::atomic<qint64> VyrnGlobalMsgCount;

// The logger of an object: its class's, or its own when the class is on the per-object list.
tlogtest& vyrnOf(const TObject& o);
// The logger filed under a name (a class name; "MASTER" makes a second master).
tlogtest& vyrnCFG(const QString& name);
// Switches a class's configuration entry.
void al(const QString& className, bool v);
// Classes with one logger per object. Nothing in the program puts a class on the list.
bool isLoo(const QString& className);
void addLoo(const QString& className);

// The master logger (owner class "MASTER"): flog() is nullptr until createvyrn() ran; vyrn()
// makes it when needed. Inside a reflected class, vyrn() is the object's own logger.
tlogtest* flog();
tlogtest& vyrn();

tLogCFG& oLog();
TWatch* wm(); // nullptr until createvyrn() ran
// Ends the watch thread for good and waits for it (the program's shutdown); it cannot run again.
void stopLogWatches();

// The per-class loggers (those filed by name), and the number of per-object loggers.
QList<tlogtest*> lolLoggers();
int oloCount();

// Set-up: the tables and the class configuration; then the watch holder and the master.
void createLogList();
// The log tables, and every TObject::vyrn() reaching its class logger from now on.
void installLogProvider();
void createvyrn();

// The module's initialisation, called once by start-up: resets the global count, makes the
// device information (logInfo) and the Mac model table (adl), the tables and the master logger, and plugs the loggers
// into every object's vyrn(). A failure is kept (loggingInitError) and the remaining steps are skipped.
void initLogging();
QString loggingInitError();
