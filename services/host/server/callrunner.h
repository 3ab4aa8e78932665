#pragma once
// CallRunner: the host's service calls on a thread pool, each on a thread of its own.
// The host's service calls on a thread pool, each on a thread of its own, with the thread that
// finished a call kept awake a moment to take the next one without a wake-up.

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
    using Call = std::function<void()>;
    class Task;
    void serve(Call* call);

    QThreadPool m_pool;
    // Empty, or the awake thread's mark while it waits, or the call handed to it.
    std::atomic<Call*> m_awake {nullptr};
    std::atomic<int> m_calls {0};
};
