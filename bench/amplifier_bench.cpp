// One state query of the amplifier link (five command and reply round trips, with the reply
// handling, the record, the log calls and the listener) against the simulator, beside the same
// five lines sent and answered over a plain blocking loopback socket in the same run; and the
// link's line client alone in between, which shows where any difference comes from. And a
// reply found behind a flood of unasked lines (an amplifier that never stops talking): the line
// client reading line by line up to the reply, and the link's command (which also looks at
// every line it drops and keeps a sample for the log), beside a plain blocking read that only
// looks for the reply's bytes; items_per_second counts the flood's lines read through.
//
// The simulator (tools/zvsim) is started on a free loopback port for the run; it is found
// through ZELVO_TOOLS_DIR or beside the build's bench folder.
#include "amplifier/tcplineclient.h"
#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "core/reflection/reflect.h"
#include "core/thread/ttm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

const std::array<QByteArray, 5> kLines = {"-v.?", "-i.?", "-m.?", "-p.?", "-p.?"};
quint16 g_port = 0;

QString simulatorProgram(const char* argv0)
{
    const QString tools = qEnvironmentVariable("ZELVO_TOOLS_DIR");
    if (!tools.isEmpty())
        return QDir(tools).filePath(QStringLiteral("zvsim/zvsim"));
    return QFileInfo(QString::fromLocal8Bit(argv0)).absoluteDir().filePath(QStringLiteral("../tools/zvsim/zvsim"));
}

// A blocking loopback connection as a client without any framework would make it.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // Sends the line and CR, and reads up to the reply's CR; false on any failure.
    bool roundTrip(const QByteArray& line)
    {
        char out[16];
        const size_t n = size_t(line.size());
        std::memcpy(out, line.constData(), n);
        out[n] = '\r';
        if (::send(m_fd, out, n + 1, MSG_NOSIGNAL) != ssize_t(n + 1))
            return false;
        for (;;) {
            const ssize_t got = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
            if (got <= 0)
                return false;
            if (std::memchr(m_buffer, '\r', size_t(got)))
                return true;
        }
    }

    // Sends the line and CR, and reads until what arrived ends with `end`; false on any failure.
    bool readUntil(const QByteArray& line, const QByteArray& end)
    {
        const QByteArray out = line + '\r';
        if (::send(m_fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL) != ssize_t(out.size()))
            return false;
        static thread_local char big[64 * 1024];
        QByteArray tail;
        for (;;) {
            const ssize_t got = ::recv(m_fd, big, sizeof big, 0);
            if (got <= 0)
                return false;
            tail = (tail + QByteArray::fromRawData(big, got)).right(end.size());
            if (tail == end)
                return true;
        }
    }

private:
    int m_fd = -1;
    char m_buffer[256];
};

// The link's line client connected to `port`; null (and the run skipped) when it cannot connect.
std::unique_ptr<TcpLineClient> connectedClient(benchmark::State& state, quint16 port)
{
    auto client = std::make_unique<TcpLineClient>();
    client->setHost(QStringLiteral("127.0.0.1"));
    client->setPort(port);
    try {
        client->connect();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
    return client;
}

// The amplifier link on `port`; null (and the run skipped) when it cannot be made.
std::unique_ptr<tZV> linkTo(benchmark::State& state, quint16 port)
{
    tZVCFG& settings = createCfg();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    try {
        return std::unique_ptr<tZV>(newObject<tZV>());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

void RawSocketFiveRoundTrips(benchmark::State& state)
{
    RawClient client(g_port);
    if (!client.ok()) {
        state.SkipWithError("cannot connect to the simulator");
        return;
    }
    for (auto _ : state) {
        for (const QByteArray& line : kLines)
            if (!client.roundTrip(line)) {
                state.SkipWithError("round trip failed");
                return;
            }
    }
}

void LineClientFiveRoundTrips(benchmark::State& state)
{
    const std::unique_ptr<TcpLineClient> client = connectedClient(state, g_port);
    if (!client)
        return;
    for (auto _ : state) {
        for (const QByteArray& line : kLines) {
            client->discardInput(QDeadlineTimer(tZV::kReplyTimeoutMs));
            client->writeLine(line);
            if (!client->readLine(QDeadlineTimer(tZV::kReplyTimeoutMs))) {
                state.SkipWithError("no reply");
                return;
            }
        }
    }
}

struct Listener {
    int calls = 0;
    void changed(tZVStatus*) { ++calls; }
};

void LinkStatus(benchmark::State& state)
{
    const std::unique_ptr<tZV> link = linkTo(state, g_port);
    if (!link)
        return;
    Listener listener;
    link->onStateChange = TZVStateEvent(&listener, &Listener::changed);
    for (auto _ : state)
        link->status();
    if (listener.calls != int(state.iterations()) || link->LastState->InputDisplay != QStringLiteral("XLR 1"))
        state.SkipWithError("the state query did not complete");
}

// A peer that answers each line it reads with kLines lines of "-v.1" and then "-p.1", on a
// loopback port of its own.
class FloodPeer {
public:
    static constexpr int kLines = 100000;

    FloodPeer()
    {
        for (int i = 0; i < kLines; ++i)
            m_answer += "-v.1\r";
        m_answer += "-p.1\r";
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodPeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_thread.joinable())
            m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            char c;
            while (::recv(fd, &c, 1, 0) == 1) {
                if (c != '\r')
                    continue;
                qsizetype sent = 0;
                while (sent < m_answer.size()) {
                    const ssize_t n =
                        ::send(fd, m_answer.constData() + sent, size_t(m_answer.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
            }
            ::close(fd);
        }
    }

    QByteArray m_answer;
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

void RawReplyBehindFlood(benchmark::State& state)
{
    FloodPeer peer;
    RawClient client(peer.port());
    if (!client.ok()) {
        state.SkipWithError("cannot connect to the peer");
        return;
    }
    // The reply is the last line: read until the bytes end with it.
    for (auto _ : state)
        if (!client.readUntil("-p.?", "-p.1\r")) {
            state.SkipWithError("no reply");
            return;
        }
    state.SetItemsProcessed(state.iterations() * FloodPeer::kLines);
}

void LineClientReplyBehindFlood(benchmark::State& state)
{
    FloodPeer peer;
    const std::unique_ptr<TcpLineClient> client = connectedClient(state, peer.port());
    if (!client)
        return;
    for (auto _ : state) {
        client->writeLine("-p.?");
        const QDeadlineTimer deadline(10000);
        for (;;) {
            const std::optional<QByteArray> line = client->readLine(deadline);
            if (!line) {
                state.SkipWithError("no reply");
                return;
            }
            if (line->startsWith("-p."))
                break;
        }
    }
    state.SetItemsProcessed(state.iterations() * FloodPeer::kLines);
}

void LinkReplyBehindFlood(benchmark::State& state)
{
    FloodPeer peer;
    const std::unique_ptr<tZV> link = linkTo(state, peer.port());
    if (!link)
        return;
    // Room for the whole flood: the time it takes is what is measured.
    link->replyTimeoutMs = 10000;
    for (auto _ : state) {
        QString r;
        if (!link->doCmd(QStringLiteral("-p.?"), r) || r != QStringLiteral("1")) {
            state.SkipWithError("the reply was not read");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * FloodPeer::kLines);
}

} // namespace

BENCHMARK(RawSocketFiveRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(LineClientFiveRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawReplyBehindFlood)->Unit(benchmark::kMicrosecond);
BENCHMARK(LineClientReplyBehindFlood)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkReplyBehindFlood)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(simulatorProgram(argv[0]),
              {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof")});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "cannot start zvsim (set ZELVO_TOOLS_DIR)\n");
        return 1;
    }
    const QByteArray line = sim.readLine().trimmed();
    g_port = line.startsWith("PORT ") ? quint16(line.mid(5).toUInt()) : 0;
    if (g_port == 0) {
        std::fprintf(stderr, "zvsim reported no port: %s\n", line.constData());
        return 1;
    }

    createThreadManager();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    destroyCfg();
    stopThreadManager();

    sim.closeWriteChannel();
    if (!sim.waitForFinished(3000))
        sim.kill();
    return 0;
}
