#pragma once
// CallPace: which of the host's operations may run on the host's own thread.
// Those that have proven quick do, rather than being handed to a pool thread and back: two thread
// wake-ups that cost a quick call several times its own time on a busy machine.
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class CallPace {
public:
    // A call longer than QuickMicros is long when its thread waited for something during it (a
    // call the machine merely put aside while it ran is not: on a busy machine that is most
    // calls now and then). An operation is slow while half of its last eight calls were long, or
    // for a while after one call longer than BlockedMicros: an operation that waits does so
    // nearly every time.
    static constexpr qint64 QuickMicros = 200;
    static constexpr qint64 BlockedMicros = 20000;
    static constexpr int Window = 8;
    static constexpr int LongInWindow = 4;
    // Calls seen before an operation may be quick at all.
    static constexpr int QuickRun = 16;
    static constexpr qint64 SlowForMs = 30000;

    // The operations the host serves; before any call, never changed after.
    explicit CallPace(const std::vector<const void*>& operations);

    // Whether the operation is paced at all: one that may never run on the host's thread need not
    // be timed.
    bool paces(const void* operation) const { return m_pace.contains(operation); }
    // Whether the next call of the operation may run on the host's thread.
    bool quick(const void* operation, qint64 nowMs) const;
    // A call of the operation took `micros` (on any thread); `waited`: its thread gave up its CPU
    // of its own accord while it ran (waitsSoFar changed).
    void ran(const void* operation, qint64 micros, qint64 nowMs, bool waited = true);
    // How often the calling thread has waited for something so far (slept on a lock, a socket, a
    // condition), as the system counts it; not how often it was put aside for another.
    static long waitsSoFar();
    // Whether the calling thread has waited since waitsSoFar() gave `before` (when the system
    // does not tell, it has).
    static bool waitedSince(long before);

private:
    struct Pace {
        std::atomic<int> calls {0}; // up to QuickRun
        std::atomic<unsigned> recent {0}; // the last Window calls, a bit set for each long one
        std::atomic<qint64> blockedAtMs {0};
        std::atomic<bool> everBlocked {false};
    };
    std::unordered_map<const void*, std::unique_ptr<Pace>> m_pace;
};
