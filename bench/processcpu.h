#pragma once
// ProcessCpu: the whole process's CPU time per request of a benchmark, reported as "cpu_us".
// Read by the benchmark's first thread before and after its loop: every thread's loop starts and
// ends together, so that reading spans all of them. Clients in the process count too, the same
// on both sides of a pair, so the ratio of two readings shows what the served side costs.
#include <benchmark/benchmark.h>

#include <ctime>

class ProcessCpu {
public:
    explicit ProcessCpu(const benchmark::State& state)
        : m_first(state.thread_index() == 0), m_before(m_first ? micros() : 0)
    {}

    void report(benchmark::State& state) const
    {
        if (m_first && state.iterations() > 0)
            state.counters["cpu_us"] = (micros() - m_before) / double(state.iterations() * state.threads());
    }

private:
    static double micros()
    {
        timespec t {};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    }
    bool m_first;
    double m_before;
};
