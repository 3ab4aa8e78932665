#include "services/host/server/callrunner.h"

#include "core/thread/tsanannotate.h"

#include <QRunnable>

// A call on its way to a pool thread. Made here rather than by QRunnable::create, so that the
// pool's hand-off (under Qt's own lock) can be told to ThreadSanitizer at the task's address.
class CallRunner::Task : public QRunnable {
public:
    Task(CallRunner* runner, std::function<void()> call) : m_runner(runner), m_call(std::move(call))
    {
        tsanRelease(this);
    }
    void run() override
    {
        tsanAcquire(this);
        CallRunner* runner = m_runner;
        m_call();
        m_call = nullptr;
        runner->m_calls.fetch_sub(1, std::memory_order_relaxed);
        tsanRelease(runner); // waitForDone returns after this, through the pool's lock
    }

private:
    CallRunner* const m_runner;
    std::function<void()> m_call;
};

CallRunner::CallRunner(int maxThreads)
{
    m_pool.setMaxThreadCount(qMax(1, maxThreads));
    // Threads that just served a call stay for the next one rather than ending after Qt's
    // default half minute; they sleep meanwhile and cost nothing.
    m_pool.setExpiryTimeout(5 * 60 * 1000);
}

CallRunner::~CallRunner()
{
    waitForDone();
}

int CallRunner::start(std::function<void()> call)
{
    const int calls = m_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    m_pool.start(new Task(this, std::move(call)));
    return calls;
}

void CallRunner::waitForDone()
{
    m_pool.waitForDone();
    tsanAcquire(this);
}
