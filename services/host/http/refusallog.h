#pragma once
// RefusalLog: what the host's listener refuses, written as one record per kind and peer for each interval.
// The first refusal of a kind from a peer is written at once; those that follow within the
// interval are counted, and the count is written as one record once the interval has passed, by
// flush(), which the listener's timer calls whether or not another refusal comes. A flood of
// refused requests then costs a few records a second instead of one each.
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <utility>

class RefusalLog {
public:
    using Sink = std::function<void(const QString& why, const QString& what)>;
    explicit RefusalLog(Sink sink, int intervalMs = 1000);

    // A refusal of kind `why` ("Request malformed") of what `peer` sent (empty: none known), said
    // by `what`. From any thread.
    void refused(const QString& why, const QString& peer, const QString& what);
    // Writes the counts whose interval has passed. From any thread.
    void flush();

private:
    struct Counted {
        qint64 since = 0;
        int more = 0; // after the one written at once
        QString last;
    };
    Sink m_sink;
    int m_intervalMs;
    QElapsedTimer m_clock;
    std::mutex m_lock;
    std::map<std::pair<QString, QString>, Counted> m_counts; // by kind and peer
};
