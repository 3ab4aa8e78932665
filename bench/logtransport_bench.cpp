// Records per second through the log connection (TxCloudLogger) to a ZeroMQ ROUTER on
// loopback, beside raw ZeroMQ sends of the very same frames from DEALER sockets in the same
// run, from 1 and 4 sender threads and at three data sizes. A record counts once the ROUTER
// has received it. The sender's own cost per record (building, encoding, queueing) is the
// counter sender_ns; the raw case has none of that work and waits on ZeroMQ instead. The
// connection's thread sends for every sender: its time on a CPU per record is
// connection_cpu_ns, and 1e9 / connection_cpu_ns is the most records a second it can pass.
//
//   build/bench/logtransport_bench --benchmark_counters_tabular=true
#include "core/reflection/reflect.h"
#include "logging/transport/cloudlog.h"
#include "logging/transport/proto/logwire.h"
#include "logging/transport/txcloudlogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 20000; // records per iteration, over all sender threads

// A ROUTER on a free loopback port that counts the records it receives, on a thread of its own.
class CountingRouter {
public:
    CountingRouter() : m_context(1), m_socket(m_context, zmq::socket_type::router)
    {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.set(zmq::sockopt::rcvhwm, 0);
        m_socket.bind("tcp://127.0.0.1:*");
        m_endpoint = m_socket.get(zmq::sockopt::last_endpoint);
        m_thread = std::thread([this] { run(); });
    }
    ~CountingRouter()
    {
        m_stop = true;
        m_thread.join();
        m_socket.close();
    }

    const std::string& endpoint() const { return m_endpoint; }
    qint64 received() const { return m_received.load(); }

    // Waits until `count` records have arrived in all; false after 60 s.
    bool waitFor(qint64 count) const
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (m_received.load() < count) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    void run()
    {
        while (!m_stop) {
            zmq::pollitem_t item {m_socket.handle(), 0, ZMQ_POLLIN, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(5));
            for (;;) {
                std::vector<zmq::message_t> frames;
                if (!zmq::recv_multipart(m_socket, std::back_inserter(frames), zmq::recv_flags::dontwait))
                    break;
                if (frames.size() == 5) // id, "", 0x05, service, record
                    m_received.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::string m_endpoint;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_received {0};
};

// Time on a CPU, in ns, of the threads of this process with this name (the connection's thread
// is "vyrn-log"): what a record costs the one thread that sends for every sender, whatever
// else the machine is busy with.
qint64 threadCpuNs(const QByteArray& name)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

QByteArray payload(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}

void report(benchmark::State& state, qint64 records, double senderSeconds, qint64 recordBytes)
{
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(records * recordBytes);
    state.counters["sender_ns"] = benchmark::Counter(senderSeconds * 1e9 / double(records));
    state.counters["record_bytes"] = double(recordBytes);
}

// Through the connection: each sender thread calls Send; the connection's thread sends.
void BM_TxCloudLogger(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const QByteArray data = payload(state.range(1));
    CountingRouter router;
    TxCloudLoggerHooks hooks;
    hooks.defaultService = [] { return QStringLiteral("bench"); };
    std::unique_ptr<TxCloudLogger> logger(newObject<TxCloudLogger>(std::move(hooks)));
    logger->setQueueLimit(10 * kBatch, qint64(1) << 32); // the bench must not drop
    logger->SetBroker(QString::fromStdString(router.endpoint()));
    const QString text = QStringLiteral("tZV.SetVolume volume = 42");
    const QString cls = QStringLiteral("tZV");
    const qint64 recordBytes =
        qint64(logger->Send(QStringLiteral("bench"), text, 1, data.isEmpty() ? 0 : 2, data, cls).ByteSizeLong());
    if (!router.waitFor(1)) {
        state.SkipWithError("the router got nothing");
        return;
    }
    qint64 expected = 1;
    std::atomic<qint64> senderNs {0};
    const qint64 connectionCpuBefore = threadCpuNs("vyrn-log");
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            senders.emplace_back([&] {
                const auto start = Clock::now();
                for (int i = 0; i < kBatch / threads; ++i)
                    logger->Send(QStringLiteral("bench"), text, 1, data.isEmpty() ? 0 : 2, data, cls);
                senderNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            });
        }
        for (std::thread& s : senders)
            s.join();
        expected += (kBatch / threads) * threads;
        if (!router.waitFor(expected)) {
            state.SkipWithError("records went missing");
            return;
        }
    }
    const qint64 records = expected - 1;
    report(state, records, double(senderNs.load()) / 1e9 / threads, recordBytes);
    state.counters["dropped"] = double(logger->droppedRecords());
    state.counters["connection_cpu_ns"] = double(threadCpuNs("vyrn-log") - connectionCpuBefore) / double(records);
}

// The same frames straight into ZeroMQ: one DEALER per sender thread (sockets are not shared).
void BM_RawZeroMQ(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const QByteArray data = payload(state.range(1));
    CountingRouter router;
    const TLogRecord fields {.MessageText = QStringLiteral("tZV.SetVolume volume = 42"),
                             .Level = 1,
                             .DataFormat = data.isEmpty() ? 0 : 2,
                             .Data = data,
                             .LogClass = QStringLiteral("tZV"),
                             .Made = true};
    const TxRecordStamp stamp {
        .processId = 1234, .appName = QStringLiteral("bench"), .timeStamp = 45000.5, .clientID = 46234.5};
    const std::string record = TxCloudLogger::BuildRecord(fields, stamp).SerializeAsString();
    const std::string service = "bench";
    const unsigned char recordByte = logwire::kRecord;

    zmq::context_t context(1);
    std::vector<std::unique_ptr<zmq::socket_t>> sockets;
    for (int t = 0; t < threads; ++t) {
        sockets.push_back(std::make_unique<zmq::socket_t>(context, zmq::socket_type::dealer));
        sockets.back()->set(zmq::sockopt::linger, 0);
        sockets.back()->connect(router.endpoint());
    }
    qint64 expected = 0;
    std::atomic<qint64> senderNs {0};
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            senders.emplace_back([&, t] {
                zmq::socket_t& s = *sockets[size_t(t)];
                const auto start = Clock::now();
                for (int i = 0; i < kBatch / threads; ++i) {
                    s.send(zmq::const_buffer(nullptr, 0), zmq::send_flags::sndmore);
                    s.send(zmq::const_buffer(&recordByte, 1), zmq::send_flags::sndmore);
                    s.send(zmq::buffer(service), zmq::send_flags::sndmore);
                    s.send(zmq::buffer(record), zmq::send_flags::none);
                }
                senderNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            });
        }
        for (std::thread& s : senders)
            s.join();
        expected += (kBatch / threads) * threads;
        if (!router.waitFor(expected)) {
            state.SkipWithError("records went missing");
            return;
        }
    }
    for (auto& s : sockets)
        s->close();
    report(state, expected, double(senderNs.load()) / 1e9 / threads, qint64(record.size()));
}

// Through the transport seam the front end calls (CloudLog::Send), which adds its own
// bookkeeping in front of the connection.
void BM_CloudLogSend(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const QByteArray data = payload(state.range(1));
    CountingRouter router;
    CloudLog cloud;
    cloud.Connect(QString::fromStdString(router.endpoint()), QStringLiteral("bench"));
    cloud.logger()->setQueueLimit(10 * kBatch, qint64(1) << 32);
    if (!router.waitFor(1)) {
        state.SkipWithError("the router got nothing");
        return;
    }
    const QString text = QStringLiteral("tZV.SetVolume volume = 42");
    const QString cls = QStringLiteral("tZV");
    qint64 expected = 1;
    std::atomic<qint64> senderNs {0};
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int t = 0; t < threads; ++t) {
            senders.emplace_back([&] {
                const auto start = Clock::now();
                for (int i = 0; i < kBatch / threads; ++i)
                    cloud.Send(text, 1, QString(), data.isEmpty() ? 0 : 2, data, cls, QByteArray());
                senderNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            });
        }
        for (std::thread& s : senders)
            s.join();
        expected += (kBatch / threads) * threads;
        if (!router.waitFor(expected)) {
            state.SkipWithError("records went missing");
            return;
        }
    }
    report(state, expected - 1, double(senderNs.load()) / 1e9 / threads, 0);
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (const int threads : {1, 4})
        for (const int bytes : {0, 1024, 16384})
            b->Args({threads, bytes});
    b->ArgNames({"threads", "data"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RawZeroMQ)->Apply(sizes);
BENCHMARK(BM_TxCloudLogger)->Apply(sizes);
BENCHMARK(BM_CloudLogSend)->Apply(sizes);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the connection asks Qt for the executable's name
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
