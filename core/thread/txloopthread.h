#pragma once
// A thread that runs Work once per pass and pauses WaitMS milliseconds between passes.
//
// Construction registers the thread with the thread manager and runs init() on the
// constructing thread; a thread not created suspended starts after that, so init always comes
// before the first pass. A failure in init raises out of construction, and the thread leaves
// the manager's list again. Destroying a loop thread sets kill and waits for the current pass to
// end; a descendant whose Work uses its own members calls Stop() at the top of its destructor.
#include "core/reflection/method.h"
#include "core/thread/txthread.h"
#include "core/reflection/typeinfo.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <mutex>

class TXLoopThread : public txthread {
    ZR_OBJECT(TXLoopThread, txthread)
public:
    explicit TXLoopThread(bool createSuspended = false) : txthread(createSuspended) {}
    ~TXLoopThread() override;

    // Registers with the thread manager, clears kill and canfree, turns free-on-terminate off,
    // then runs init.
    void create() override;

    virtual void Work() {}
    virtual void init() {}

    // Asks the loop to hold before its next pass; UnPause lets it go on.
    void Pause();
    void UnPause();
    // Fires onFinish with this thread.
    void Finish();
    // Milliseconds since the current or last pass began.
    int tt() const;
    // An integer with the thousands separators of the current locale, no decimals.
    static QString ns(qint64 value);

    int getWaitMS() const { return m_waitMS.load(); }
    void setWaitMS(int ms) { m_waitMS.store(ms); }
    bool getWaiting() const { return m_waiting.load(); }
    qint64 getLoopCount() const { return m_loopCount.load(); }
    bool getpaused() const { return m_paused.load(); }
    TDateTime getWaitStarted() const;
    TDateTime getLoopStarted() const;
    TDateTime getLoopEnded() const;
    QString getLoopRunTime() const;

    // Written by other threads, read by the loop.
    std::atomic<bool> RequestPause {false};
    std::atomic<bool> RequestUnPause {false};
    // While set, a pass logs a line of E's instead of calling Work.
    std::atomic<bool> Working {false};

    TNotifyEvent onFinish;
    // The loop thread's own name, apart from the name the thread manager gives (txthread::name).
    QString name;
    // Carried for the thread's users; the loop itself never reads or writes them.
    bool StopWaiting = false;
    QString LR;
    QString LR2;
    bool enabled = false;

protected:
    void Execute() override;
    void DoWait();

private:
    bool stopRequested() const { return Terminated() || getkill(); }

    std::atomic<int> m_waitMS {0};
    std::atomic<bool> m_waiting {false};
    std::atomic<bool> m_paused {false};
    std::atomic<qint64> m_loopCount {0};

    mutable std::mutex m_statsLock; // the date-times and the run time below
    QDateTime m_waitStarted;
    QDateTime m_loopStarted;
    QDateTime m_loopEnded;
    QString m_loopRunTime;
};
