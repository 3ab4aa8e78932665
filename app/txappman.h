#pragma once
// txAppMan: the application manager (start-up pause, restart, administrator rights, run at log-in).
#include "core/reflection/method.h"
#include "core/reflection/object.h"

#include <QString>

class txParams;

using TProblemEvent = TEvent<QString>;

// The application manager: the start-up pause, restarting the program, and (unused by the
// program itself) restarting with administrator rights and running at log-in.
class txAppMan : public TObject {
    ZR_OBJECT(txAppMan, TObject)
public:
    // Reads `aParams` (nullptr: the process's own command line, xParams()).
    explicit txAppMan(txParams* aParams = nullptr);
    void create() override;

    // The command "sleep" (exactly so) pauses the calling thread for sleepms milliseconds;
    // true when the command was given and the pause made.
    bool CheckSleep();
    // Starts the own executable again with `aParams` and, once it started, asks the program to
    // end; when it did not start, the program keeps running.
    void AppRestart(const QString& aParams);
    // The parameters joined by single blanks, without quotes.
    QString Params();
    // The shell's execute of sCommand with the verb "open" or "runas"; above 32 means started,
    // -1 when it raised (or, for "runas", is not supported here).
    int ShellOpen(const QString& sCommand, const QString& params, const QString& sDir);
    int ShellOpenAdmin(const QString& sCommand, const QString& params, const QString& sDir);
    bool IsAdmin(const QString& Host);
    // Whether the program may act as administrator; when not and doRestart, tries to start
    // itself with administrator rights and, when that started, asks the program to end.
    bool CheckAdmin(bool doRestart);
    // 1: enter the program to run at log-in; 0: remove that entry; -1: whether it is there.
    bool SetStartup(int ShouldStart);

    QString problem() const { return m_problem; }
    void setProblem(const QString& aProblem);
    TProblemEvent onProblem;

private:
    txParams& params() const;
    int shellExecute(const char* verb, const QString& sCommand, const QString& params, const QString& sDir);

    txParams* m_params = nullptr;
    QString m_problem;
};

// The process's application manager, made by start-up (createAppMan); nullptr before.
txAppMan* xApp();
txAppMan& createAppMan();
