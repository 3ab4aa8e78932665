#pragma once
// CallPace: which of the host's operations have proven quick enough to be run on the host's own
// thread rather than handed to a pool thread and back, two thread wake-ups that cost a quick
// call several times its own time on a busy machine.
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class CallPace {
public:
    // Two calls in a row longer than this, or one longer than BlockedMicros, make the operation
    // slow for a while. One call a little too long is more often a thread the machine put aside
    // for a moment than a call that waited for something.
    static constexpr qint64 QuickMicros = 200;
    static constexpr qint64 BlockedMicros = 20000;
    // Calls in a row that must all have been quick.
    static constexpr int QuickRun = 16;
    // How long an operation stays on the pool after one of its calls was slow.
    static constexpr qint64 SlowForMs = 30000;

    // The operations the host serves; before any call, never changed after.
    explicit CallPace(const std::vector<const void*>& operations);

    // Whether the next call of the operation may run on the host's thread.
    bool quick(const void* operation, qint64 nowMs) const;
    // A call of the operation took `micros` (on any thread).
    void ran(const void* operation, qint64 micros, qint64 nowMs);

private:
    struct Pace {
        std::atomic<int> quickCalls {0};
        std::atomic<int> longCalls {0}; // in a row
        std::atomic<qint64> slowAtMs {0};
        std::atomic<bool> everSlow {false};
    };
    std::unordered_map<const void*, std::unique_ptr<Pace>> m_pace;
};
