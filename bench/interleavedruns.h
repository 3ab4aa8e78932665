#pragma once
// InterleavedRuns: repeated, interleaved runs for benchmarks that compare two sides.
// A pair whose sides run one after the other sees two different machines when anything else
// runs beside it (a build, another benchmark): one burst of load lands on one side only, and the
// ratio swings from run to run. Run in repetitions taken in random order, each side sees the
// same moments of the machine; the median of each side is the figure to compare. Each repetition
// starts with a short warm-up, not counted: its connections and threads are new. A side whose
// threads hand each call on to others (a client, a host thread, the database) settles only after
// seconds, as the scheduler stops moving those new threads between CPUs; such a benchmark asks
// for repetitions long enough that the settled rate is what it reports. A repetition, interleaving,
// warm-up or time flag on the command line wins over these defaults.
#include <cstring>
#include <string>
#include <vector>

class InterleavedRuns {
public:
    // The command line with the defaults added; pass argc() and argv() on to
    // benchmark::Initialize (and QCoreApplication), which may take flags out of them.
    InterleavedRuns(int argc, char** argv, int repetitions, double warmUpS = 0.1, double minTimeS = 0)
    {
        bool repeatsChosen = false;
        bool warmUpChosen = false;
        bool timeChosen = false;
        for (int i = 0; i < argc; ++i) {
            m_args.push_back(argv[i]);
            repeatsChosen = repeatsChosen || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0 ||
                std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
            warmUpChosen = warmUpChosen || std::strncmp(argv[i], "--benchmark_min_warmup_time", 27) == 0;
            timeChosen = timeChosen || std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0;
        }
        if (!repeatsChosen) {
            m_args.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
            m_args.push_back("--benchmark_enable_random_interleaving=true");
            // Each repetition's own line stays in --benchmark_out; the console keeps the aggregates.
            m_args.push_back("--benchmark_display_aggregates_only=true");
        }
        // As a flag rather than set per benchmark, which would put it into every case's name.
        if (!warmUpChosen)
            m_args.push_back("--benchmark_min_warmup_time=" + std::to_string(warmUpS));
        if (!timeChosen && minTimeS > 0)
            m_args.push_back("--benchmark_min_time=" + std::to_string(minTimeS));
        for (std::string& a : m_args)
            m_argv.push_back(a.data());
        m_argv.push_back(nullptr);
        m_argc = int(m_args.size());
    }
    InterleavedRuns(const InterleavedRuns&) = delete;
    InterleavedRuns& operator=(const InterleavedRuns&) = delete;

    int& argc() { return m_argc; }
    char** argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
    int m_argc = 0;
};
