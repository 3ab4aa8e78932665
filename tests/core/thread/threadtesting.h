#pragma once
// Thread testing: the log, fixture and bounded polling that the thread tests share.
// A log provider that keeps every line, a fixture that runs the thread manager for one test and
// fails the test when a thread is left behind, and bounded polling that keeps the main thread's
// Synchronize calls moving.
#include "core/logger.h"
#include "core/thread/tthread.h"
#include "core/thread/ttm.h"
#include "tests/support/recordinglog.h"

#include <QDir>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct LogLine {
    QString className;
    QString kind; // "Send" or "error"
    QString name;
    QString value;
    TLevel level = xNormal;
};

class CaptureLog final : public RecordingLog {
public:
    std::vector<LogLine> lines() const
    {
        std::vector<LogLine> r;
        for (const LogCall& c : calls()) {
            // Calls without a level of their own count as normal lines here, info aside.
            const bool levelless = c.strings || c.call == QStringLiteral("SendBig");
            r.push_back({c.logger, c.call == QStringLiteral("SendBig") ? QStringLiteral("Send") : c.call, c.name,
                         c.strings ? c.value.toStringList().join(u'\n') : c.value.toString(),
                         levelless ? xNormal : c.level});
        }
        return r;
    }
    // Lines whose value or name equals `text`.
    std::vector<LogLine> find(const QString& text) const
    {
        std::vector<LogLine> r;
        for (const LogLine& line : lines())
            if (line.value == text || line.name == text)
                r.push_back(line);
        return r;
    }
};

// Polls `done` every few milliseconds for at most `ms`, running the Synchronize calls that
// wait for the main thread meanwhile. Returns the last result of `done`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 3000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        TThread::CheckSynchronize(5);
    }
    return true;
}

// Ends the test program when a wait that must return does not, instead of hanging the run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock l(m_lock);
              if (!m_cond.wait_for(l, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: a wait did not return\n");
                  std::_Exit(1);
              }
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard l(m_lock);
            m_done = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_thread;
};

inline int processThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The platform's construction rules: a failure in either phase destroys the half-made object.
template<class T, class... A> std::unique_ptr<T> constructThread(A&&... args)
{
    std::unique_ptr<T> t(new T(std::forward<A>(args)...));
    t->create();
    t->AfterConstruction();
    return t;
}

// Runs the thread manager for one test, with every log line captured. A test that leaves a
// thread behind (after the manager has stopped and joined its own) fails.
class ThreadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sanitizers start a helper thread with the first thread a program makes; make one
        // first so that it is part of the baseline.
        std::thread([] {}).join();
        m_baseline = processThreadCount();
        setLogProvider(&log);
        createThreadManager();
    }

    void TearDown() override
    {
        stopThreadManager();
        // A joined thread can linger in /proc for a moment after the join returns.
        const bool clean = waitUntil([this] { return processThreadCount() <= m_baseline; }, 2000);
        EXPECT_TRUE(clean) << "threads left behind: " << processThreadCount() - m_baseline;
        setLogProvider(nullptr);
    }

    CaptureLog log;

private:
    int m_baseline = 0;
};
