/*
 * Runs a thread that calls Work once per pass and waits WaitMS between passes. Each pass first
 * honours a pause request, then counts itself, stamps its start and end times and its run time
 * under m_statsLock, and calls Work unless Working is set. The wait is cut into one-second slices
 * that setkill can wake. Kill or Terminated ends the loop, but only between passes or during a
 * hold or wait, so a Work call is never interrupted. The getters read the stamped times under the
 * same lock and read the counters and flags as atomics.
 */
#include "core/thread/txloopthread.h"

#include "core/diagnostics.h"
#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "core/tdatetime.h"
#include "core/thread/ttm.h"

#include <QLocale>

#include <chrono>
#include <limits>
#include <thread>

ZR_REGISTER(TXLoopThread, "x.threads")
{
    // Properties registered with a nullptr setter get no setter through reflection; WaitMS and the
    // TThread priority are the only ones here with one.
    c.prop("WaitMS", &TXLoopThread::getWaitMS, &TXLoopThread::setWaitMS);
    c.prop("Waiting", &TXLoopThread::getWaiting, nullptr).attr(QStringLiteral("TW"));
    c.prop("WaitStarted", &TXLoopThread::getWaitStarted, nullptr);
    c.prop("LoopCount", &TXLoopThread::getLoopCount, nullptr).attr(QStringLiteral("TW"));
    c.prop("LoopStarted", &TXLoopThread::getLoopStarted, nullptr);
    c.prop("LoopEnded", &TXLoopThread::getLoopEnded, nullptr).attr(QStringLiteral("TW"));
    c.prop("LoopRunTime", &TXLoopThread::getLoopRunTime, nullptr).attr(QStringLiteral("TW"));
    c.prop("paused", &TXLoopThread::getpaused, nullptr);
    c.prop("onFinish", &TXLoopThread::onFinish);
    c.prop("name", &TXLoopThread::name);
    c.prop("StopWaiting", &TXLoopThread::StopWaiting);
    c.prop("LR", &TXLoopThread::LR);
    c.prop("LR2", &TXLoopThread::LR2);
    c.prop("enabled", &TXLoopThread::enabled);
    c.prop("suspended", &TThread::Suspended, nullptr);
    c.prop("started", &TThread::Started, nullptr);
    c.prop("threadid", &TThread::ThreadID, nullptr);
    c.prop("priority", &TThread::Priority, &TThread::setPriority);
}

namespace {
// An invalid time (no pass yet) is 0.
TDateTime toDateTime(const QDateTime& d)
{
    return d.isValid() ? toTDateTime(d) : TDateTime(0);
}
} // namespace

TXLoopThread::~TXLoopThread()
{
    // Stop goes through setkill, which wakes a wait between passes, so destruction waits only for
    // the pass in progress and not for the rest of WaitMS.
    Stop();
}

void TXLoopThread::create()
{
    inherited::create();
    // Without a thread manager the thread is still created and runs; only the listing is skipped,
    // with a warning.
    if (TTM* m = TM())
        m->Add(this);
    else
        qCWarning(lcCore) << "loop thread" << ClassName() << "made before the thread manager; it is not listed";
    setkill(false);
    setcanfree(false);
    FreeOnTerminate.store(false);
    // When init throws, the registration made above is undone before the exception leaves, so the
    // manager never lists a thread whose construction failed.
    try {
        init();
    } catch (...) {
        TTM::forget(this);
        throw;
    }
}

void TXLoopThread::Pause()
{
    // The unpause flag is cleared first. A true RequestUnPause left over from an earlier UnPause
    // would otherwise end the hold in Execute as soon as it began.
    RequestUnPause.store(false);
    RequestPause.store(true);
}

void TXLoopThread::UnPause()
{
    // The pause flag is cleared first, so a loop that has not reached its pause check yet does not
    // hold at all. RequestUnPause then stays set until the next Pause clears it.
    RequestPause.store(false);
    RequestUnPause.store(true);
}

void TXLoopThread::Finish()
{
    // This runs on the caller's thread, not the loop's. An unassigned onFinish does nothing.
    if (onFinish.assigned())
        onFinish(this);
}

int TXLoopThread::tt() const
{
    std::lock_guard l(m_statsLock);
    // Before the first pass the result is 0, not an age measured from an invalid time.
    if (!m_loopStarted.isValid())
        return 0;
    const qint64 ms = m_loopStarted.msecsTo(QDateTime::currentDateTime());
    // The value is clamped to the int range. A pass that started more than 2^31 ms (about 24.8
    // days) ago reports INT_MAX instead of wrapping.
    return int(qBound(qint64(std::numeric_limits<int>::min()), ms, qint64(std::numeric_limits<int>::max())));
}

QString TXLoopThread::ns(qint64 value)
{
    // For example, 1234567 becomes "1,234,567" under an English locale.
    return QLocale().toString(value);
}

TDateTime TXLoopThread::getWaitStarted() const
{
    std::lock_guard l(m_statsLock);
    return toDateTime(m_waitStarted);
}

TDateTime TXLoopThread::getLoopStarted() const
{
    std::lock_guard l(m_statsLock);
    return toDateTime(m_loopStarted);
}

TDateTime TXLoopThread::getLoopEnded() const
{
    std::lock_guard l(m_statsLock);
    return toDateTime(m_loopEnded);
}

QString TXLoopThread::getLoopRunTime() const
{
    std::lock_guard l(m_statsLock);
    return m_loopRunTime;
}

void TXLoopThread::Execute()
{
    while (!stopRequested()) {
        // A pause is honoured only at the start of a pass; a pass already running finishes first.
        if (RequestPause.load()) {
            m_paused.store(true);
            // A short hold by design; a stop request also ends it, or the thread could never be
            // joined while paused.
            while (!RequestUnPause.load() && !stopRequested())
                std::this_thread::yield();
            // Both requests are cleared after the hold, so the next pass runs unless a new Pause
            // arrives.
            m_paused.store(false);
            RequestPause.store(false);
            RequestUnPause.store(false);
            // A stop that ended the hold also skips the pass it was holding.
            if (stopRequested())
                break;
        }

        // The count is raised before the pass, so LoopCount already includes the pass in progress.
        m_loopCount.fetch_add(1);
        {
            std::lock_guard l(m_statsLock);
            m_loopStarted = QDateTime::currentDateTime();
        }
        // While Working is set, Work is skipped for this pass, but the pass is still counted and
        // timed.
        if (!Working.load())
            Work();
        else
            vyrn().Send(QVariant(QString(28, QLatin1Char('E'))), xNormal);
        {
            std::lock_guard l(m_statsLock);
            m_loopEnded = QDateTime::currentDateTime();
            // The run time is kept as text: a 1500 ms pass under an English locale stores "1,500".
            m_loopRunTime = ns(m_loopStarted.msecsTo(m_loopEnded));
        }

        // WaitMS is read again on every pass. A value of 0 ends Execute after one pass. A negative
        // value makes DoWait's loop run no slices, so passes follow each other with no wait.
        if (getWaitMS() == 0)
            break;
        DoWait();
    }
}

void TXLoopThread::DoWait()
{
    using clock = std::chrono::steady_clock;
    {
        std::lock_guard l(m_statsLock);
        m_waitStarted = QDateTime::currentDateTime();
    }
    m_waiting.store(true);
    // Whole seconds, as the pause has always been counted; kill wakes the wait at once.
    const clock::time_point start = clock::now();
    // The deadlines are measured from start, so a late wake-up adds no drift. WaitMS 2500 gives
    // slices ending at 1000, 2000 and 3000 ms, a wait of 3 s. WaitMS is read again each slice, so
    // lowering it ends the wait early. A true result from sleepUntil, whose predicate is kill,
    // ends the wait at once.
    for (qint64 elapsed = 0; elapsed < getWaitMS(); elapsed += 1000) {
        if (sleepUntil(start + std::chrono::milliseconds(elapsed + 1000), [this] { return getkill(); }))
            break;
    }
    m_waiting.store(false);
}
