#include "services/host/server/callrunner.h"

#include "core/thread/tsanannotate.h"

#include <QRunnable>

#include <chrono>

namespace {
using Call = std::function<void()>;

// Marks the slot as held by a thread waiting for a call; never run.
Call* awakeMark()
{
    static Call mark;
    return &mark;
}

// A wake-up through the pool's condition costs tens of microseconds on a busy machine, and at
// times milliseconds, far more than a quick call: the thread that just finished one spins this
// long before sleeping. Long enough to cover a caller's round trip even when it was held up.
constexpr auto AwakeFor = std::chrono::microseconds(500);

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

// A call on its way to a pool thread. Made here rather than by QRunnable::create, so that the
// pool's hand-off (under Qt's own lock) can be told to ThreadSanitizer at the task's address.
class CallRunner::Task : public QRunnable {
public:
    Task(CallRunner* runner, Call* call) : m_runner(runner), m_call(call) { tsanRelease(this); }
    void run() override
    {
        tsanAcquire(this);
        CallRunner* runner = m_runner;
        runner->serve(m_call);
        tsanRelease(runner); // waitForDone returns after this, through the pool's lock
    }

private:
    CallRunner* const m_runner;
    Call* const m_call;
};

CallRunner::CallRunner(int maxThreads)
{
    m_pool.setMaxThreadCount(qMax(1, maxThreads));
}

CallRunner::~CallRunner()
{
    waitForDone();
}

int CallRunner::start(std::function<void()> call)
{
    const int calls = m_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    auto* handed = new Call(std::move(call));
    Call* expected = awakeMark();
    if (!m_awake.compare_exchange_strong(expected, handed, std::memory_order_acq_rel))
        m_pool.start(new Task(this, handed));
    return calls;
}

void CallRunner::waitForDone()
{
    m_pool.waitForDone();
    tsanAcquire(this);
}

void CallRunner::serve(Call* call)
{
    while (call) {
        (*call)();
        delete call;
        call = nullptr;
        m_calls.fetch_sub(1, std::memory_order_relaxed);
        // One thread at a time stays awake; the others go back to the pool.
        Call* expected = nullptr;
        if (!m_awake.compare_exchange_strong(expected, awakeMark(), std::memory_order_acq_rel))
            return;
        const auto until = std::chrono::steady_clock::now() + AwakeFor;
        for (int spins = 0;; ++spins) {
            Call* seen = m_awake.load(std::memory_order_acquire);
            if (seen != awakeMark()) {
                // Only this thread takes the slot back from a handed call.
                call = seen;
                m_awake.store(nullptr, std::memory_order_release);
                break;
            }
            if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until) {
                expected = awakeMark();
                if (m_awake.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
                    return;
                call = expected;
                m_awake.store(nullptr, std::memory_order_release);
                break;
            }
            relax();
        }
    }
}
