// What stays of a large body once its answer has gone: connections that each sent a 15 MiB body and
// stay open keep no memory of it, and neither does the host once they have gone (memory the
// allocator keeps free counts). Memory is the process's own resident size.
#include "core/reflection/reflect.h"
#include "services/host/server/txdserver.h"
#include "tests/support/loopbackflow.h"
#include "tests/support/procstatus.h"
#include "tests/support/recordinglog.h"
#include "tests/support/sumechoservice.h"
#include "tests/support/testhome.h"

#include <QElapsedTimer>
#include <QThread>

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
constexpr qint64 MiB = 1024 * 1024;

class IdleMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("x");
        host->addService(sumEchoContract(), newSumEchoService);
    }
    void TearDown() override
    {
        host.reset();
        setLogProvider(m_old);
    }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<tXDServer> host;

private:
    TLogProvider* m_old = nullptr;
};

// Connections that each sent a 15 MiB body one after another, had their answers read and stay
// open: the host keeps no memory of the bodies, while they stay and after they have gone.
TEST_F(IdleMemoryTest, AConnectionIdleAfterALargeBodyKeepsNoMemoryOfIt)
{
    constexpr qint64 AllowedRiseKiB = 100LL * 1000 * 1000 / 1024;
    struct Row {
        const char* name;
        bool chunked;
        int connections; // the chunked path's own buffers need fewer to show
    };
    const std::vector<Row> rows {{"Content-Length", false, 30}, {"chunked", true, 15}};
    host->limits.idleMs = 600000;
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    // 15 MiB of JSON, nearly all of it white space: the host reads, holds and parses the whole
    // body, and its answer is short, so that the bodies cost the test little time.
    const QByteArray body = "{\"Value\":\"v\"" + QByteArray(15 * MiB - 14, ' ') + '}';
    // One call first: what the host makes once (its threads' first buffers) is not counted.
    {
        std::vector<std::unique_ptr<Flow>> first;
        first.push_back(std::make_unique<Flow>(host->listeningPort(), echoStringRequest(body)));
        drive(first, true, 60000, [&] { return answered(*first.front()) || first.front()->closed(); });
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray request = echoStringRequest(body, row.chunked);
        QThread::msleep(1500);
        const qint64 before = residentKiB(::getpid());
        ASSERT_GT(before, 0);
        std::vector<std::unique_ptr<Flow>> idle;
        for (int i = 0; i < row.connections; ++i) {
            std::vector<std::unique_ptr<Flow>> one;
            one.push_back(std::make_unique<Flow>(host->listeningPort(), request));
            ASSERT_TRUE(drive(one, true, 60000, [&] { return answered(*one.front()) || one.front()->closed(); }));
            ASSERT_TRUE(one.front()->got().startsWith("HTTP/1.1 200 ")) << one.front()->got().left(200).toStdString();
            idle.push_back(std::move(one.front()));
        }
        // Given back within a moment, not at the next request.
        const auto riseWithin = [&](int ms) {
            QElapsedTimer t;
            t.start();
            qint64 rise = residentKiB(::getpid()) - before;
            while (rise >= AllowedRiseKiB && t.elapsed() < ms) {
                drive(idle, true, 200, [] { return false; });
                rise = residentKiB(::getpid()) - before;
            }
            return rise;
        };
        const qint64 whileIdle = riseWithin(5000);
        EXPECT_LT(whileIdle, AllowedRiseKiB) << whileIdle << " KiB with " << row.connections << " idle connections";
        for (const auto& f : idle)
            EXPECT_FALSE(f->closed()) << "the connections stay";
        idle.clear();
        const qint64 afterClose = riseWithin(5000);
        EXPECT_LT(afterClose, AllowedRiseKiB) << afterClose << " KiB after they closed";
        RecordProperty(row.chunked ? "rise_kib_idle_chunked" : "rise_kib_idle", int(whileIdle));
        RecordProperty(row.chunked ? "rise_kib_closed_chunked" : "rise_kib_closed", int(afterClose));
    }
}
} // namespace
