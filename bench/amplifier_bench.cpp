// One state query of the amplifier link (five command and reply round trips, with the reply
// handling, the record, the log calls and the listener) against the simulator, beside the same
// five lines sent and answered over a plain blocking loopback socket in the same run; and the
// link's line client alone in between, which shows where any difference comes from.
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
#include <cstdio>
#include <memory>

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

private:
    int m_fd = -1;
    char m_buffer[256];
};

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
    TcpLineClient client;
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(g_port);
    try {
        client.connect();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        for (const QByteArray& line : kLines) {
            client.discardInput(QDeadlineTimer(tZV::kReplyTimeoutMs));
            client.writeLine(line);
            if (!client.readLine(QDeadlineTimer(tZV::kReplyTimeoutMs))) {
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
    tZVCFG& settings = createCfg();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = g_port;
    std::unique_ptr<tZV> link;
    try {
        link.reset(newObject<tZV>());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Listener listener;
    link->onStateChange = TZVStateEvent(&listener, &Listener::changed);
    for (auto _ : state)
        link->status();
    if (listener.calls != int(state.iterations()) || link->LastState->InputDisplay != QStringLiteral("XLR 1"))
        state.SkipWithError("the state query did not complete");
}

} // namespace

BENCHMARK(RawSocketFiveRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(LineClientFiveRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(LinkStatus)->Unit(benchmark::kMicrosecond);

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
