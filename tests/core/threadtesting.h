#pragma once
// Shared by the thread tests: a log provider that keeps every line, a fixture that runs the
// thread manager for one test and fails the test when a thread is left behind, and bounded
// polling that keeps the main thread's Synchronize calls moving.
#include "core/logger.h"
#include "core/tthread.h"
#include "core/ttm.h"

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

class CaptureLog final : public TLogProvider {
public:
    TLogger& loggerFor(const TObject& o) override { return loggerFor(o.ClassName()); }
    TLogger& loggerFor(const QString& className) override
    {
        std::lock_guard l(m_lock);
        auto& p = m_loggers[className];
        if (!p)
            p = std::make_unique<Logger>(this, className);
        return *p;
    }

    std::vector<LogLine> lines() const
    {
        std::lock_guard l(m_lock);
        return m_lines;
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

private:
    class Logger final : public TLogger {
    public:
        Logger(CaptureLog* owner, QString className) : m_owner(owner), m_class(std::move(className)) {}
        bool getenabled() override { return true; }
        void Send(const QVariant& v, TLevel l) override { add("Send", {}, v, l); }
        void Send(const QString& n, const QVariant& v, TLevel l) override { add("Send", n, v, l); }
        void Send(const QVariant& v, const TObject*, TLevel l) override { add("Send", {}, v, l); }
        void Send(const QString& n, const QStringList& s) override { add("Send", n, s.join(u'\n'), xNormal); }
        void SendBig(const QVariant& v, const TObject*) override { add("Send", {}, v, xNormal); }
        void error(const QVariant& v, TLevel l) override { add("error", {}, v, l); }
        void error(const QVariant& v, const TObject*, TLevel l) override { add("error", {}, v, l); }
        void error(const QString& n, const QVariant& v, TLevel l) override { add("error", n, v, l); }
        void warn(const QVariant& v, TLevel l) override { add("warn", {}, v, l); }
        void warn(const QVariant& v, const TObject*, TLevel l) override { add("warn", {}, v, l); }
        void warn(const QString& n, const QVariant& v, TLevel l) override { add("warn", n, v, l); }
        void info(const QVariant& v) override { add("info", {}, v, xinfo); }

    private:
        void add(const char* kind, const QString& name, const QVariant& v, TLevel l)
        {
            std::lock_guard lock(m_owner->m_lock);
            m_owner->m_lines.push_back({m_class, QString::fromLatin1(kind), name, v.toString(), l});
        }
        CaptureLog* m_owner;
        QString m_class;
    };

    mutable std::recursive_mutex m_lock;
    std::map<QString, std::unique_ptr<Logger>> m_loggers;
    std::vector<LogLine> m_lines;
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
    {
    }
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
template<class T, class... A>
std::unique_ptr<T> constructThread(A&&... args)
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
