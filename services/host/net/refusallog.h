#pragma once
// RefusalLog: what the host refuses, written as a few records a second however many peers are refused.
// Refusals are counted by kind and client (the client key its places are counted by, see
// clientkey.h). Within each interval, the first refusal of a kind from a client is written at
// once while the interval's few records written at once last; every other one is counted. Once
// the interval has passed, the counts are written, by flush() (which the listener's timer calls
// whether or not another refusal comes) or by the next refusal: for each kind, the clients
// refused most each get a record of their own and the rest one record together. A flood of
// refusals, from one peer or from thousands, then costs a few records a second instead of one
// each.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class RefusalLog {
public:
    using Sink = std::function<void(const QString& why, const QString& what)>;
    explicit RefusalLog(Sink sink, int intervalMs = 1000);

    // Records written at once in one interval, whatever the kind or the client.
    static constexpr int AtOnce = 4;
    // Clients of one kind whose counts are written apart when an interval ends; the counts of the
    // others of that kind go into one record.
    static constexpr int NamedPerKind = 3;

    // A refusal of kind `why` ("Request malformed") of what `peer` (an address; empty: none known)
    // sent, said by `what`. From any thread.
    void refused(const QString& why, const QString& peer, const QString& what);
    // Writes the counts once their interval has passed. From any thread.
    void flush();

private:
    struct Counted {
        QString peer; // the address of the client's first refusal in the interval
        int more = 0; // not written at once
        qint64 lastAt = 0;
        QString last;
    };
    using Records = std::vector<std::pair<QString, QString>>;
    // Once the interval has passed: its counts as records, and a new interval.
    void endIntervalLocked(qint64 now, Records& records);
    void write(const Records& records) const;

    Sink m_sink;
    int m_intervalMs;
    QElapsedTimer m_clock;
    std::mutex m_lock;
    qint64 m_since = 0; // the interval's start
    int m_writtenAtOnce = 0; // in this interval
    std::map<std::pair<QString, QByteArray>, Counted> m_counts; // by kind and client
    std::map<QString, Counted> m_untracked; // by kind: refusals of clients past the tracked ones
};
