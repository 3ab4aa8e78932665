#pragma once
// CallRunner: the host's service calls on a thread pool, each on a thread of its own.
// A thread with nothing to do sleeps until a call comes.

#include <QThreadPool>

#include <atomic>
#include <functional>

class CallRunner {
public:
    explicit CallRunner(int maxThreads);
    ~CallRunner();
    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Runs call on a free thread (never behind another call while threads remain); the number
    // of calls running or waiting, this one included.
    int start(std::function<void()> call);
    void waitForDone();

private:
    class Task;

    QThreadPool m_pool;
    std::atomic<int> m_calls {0};
};
