// The body cap on the host's connections: requests framed as they arrive, in any pieces, and a
// body over the cap refused (413, connection closed) before it is read; the host's own answers
// for requests that fit.
#include "core/reflection/reflect.h"
#include "services/host/server/requestsizeguard.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

namespace {
using V = RequestFramer::Verdict;

TEST(RequestFramerTest, Table)
{
    struct Row {
        const char* name;
        QByteArray stream;
        V verdict;
        qint64 declared;
    };
    // Declares 10 bytes and carries exactly 10, under the framers' cap of 100.
    const QByteArray fits = "POST /x/S/Op HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789";
    // lastDeclared gives the size that tripped the cap; for chunks that is the running total, e.g.
    // 0x40 + 0x40 = 128 > 100.
    const std::vector<Row> rows {
        {"a body that fits", fits, V::Go, 0},
        {"no body", "GET /x/S/Op?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", V::Go, 0},
        {"a declared length over the cap", "POST /x HTTP/1.1\r\ncontent-LENGTH: 101\r\n\r\n", V::TooLarge, 101},
        {"the second request of a connection", fits + "POST /x HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", V::TooLarge,
         5000},
        {"a body that looks like headers is a body",
         "POST /x HTTP/1.1\r\nContent-Length: 40\r\n\r\nGET / HTTP/1.1\r\nContent-Length: 999\r\n\r\n", V::Go, 0},
        {"chunks that fit",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + QByteArray(50, 'a') + "\r\n0\r\n\r\n" + fits,
         V::Go, 0},
        {"chunks over the cap",
         "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + QByteArray(64, 'a') + "\r\n40\r\n",
         V::TooLarge, 128},
        {"one huge chunk", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF;ext=1\r\n", V::TooLarge,
         0xFFFFFFFFLL},
        {"a chunk size that is no number", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", V::Malformed,
         0},
        {"two different lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", V::Malformed,
         0},
        {"a length that is no number", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", V::Malformed, 0},
        {"headers without end", "GET /x HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a'), V::Malformed, 0},
        {"blank lines before a request", "\r\n\n\r\nPOST /x HTTP/1.1\r\nContent-Length: 101\r\n\r\n", V::TooLarge, 101},
        {"lines ended by LF alone", "GET /a HTTP/1.1\nHost: h\n\nPOST /x HTTP/1.1\nContent-Length: 101\n\n",
         V::TooLarge, 101},
        {"a lone CR is no line end", "POST /x HTTP/1.1\r\nX: a\r\r\nContent-Length: 101\r\n\r\n", V::TooLarge, 101},
        {"after an upgrade anything goes",
         "GET /SWS HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" + QByteArray(5000, '\x81'), V::Go, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestFramer whole(100);
        EXPECT_EQ(whole.feed(row.stream.constData(), row.stream.size()), row.verdict);
        if (row.verdict == V::TooLarge) {
            EXPECT_EQ(whole.lastDeclared(), row.declared);
            // requestLine names the request that was refused, which in the second-request row is
            // not the first one on the connection.
            EXPECT_EQ(whole.requestLine(), "POST /x HTTP/1.1");
        }
        // Byte by byte, as a slow peer sends it: the same verdict.
        RequestFramer bytes(100);
        V v = V::Go;
        // Feeding stops at the first verdict other than Go, which must equal the verdict for the
        // whole stream at once.
        for (qsizetype i = 0; i < row.stream.size() && v == V::Go; ++i)
            v = bytes.feed(row.stream.constData() + i, 1);
        EXPECT_EQ(v, row.verdict);
    }
}

const ServiceContract& echoContract()
{
    // A base-less contract with one POST operation, EchoString, taking text s and answering text.
    static const ServiceContract c {
        QStringLiteral("IEchoService"),
        QStringLiteral("{1D9E2F3A-4B5C-4D6E-8F70-81A2B3C4D5E6}"),
        nullptr,
        {{QStringLiteral("EchoString"),
          HttpVerb::Post,
          {{QStringLiteral("s"), WireType::Text, {}}},
          WireType::Text,
          {}}},
    };
    return c;
}

class tEchoHosted : public txInterfacedObject {
    ZR_OBJECT(tEchoHosted, txInterfacedObject)
public:
    // Overriding Call answers every operation without a handler table; here it returns the s
    // argument unchanged.
    WireAnswer Call(const ServiceOperation&, const QJsonObject& args) override
    {
        return wireValue(args[QStringLiteral("s")].toString());
    }
};
} // namespace

ZR_REGISTER(tEchoHosted, "x.test")
{}

namespace {
class GuardedHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("x");
        // 4096 bytes, so the 13-byte body fits and the 5008-byte big body does not.
        host->maxRequestBytes = 4096;
        host->addService(echoContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<tEchoHosted>()); });
        ASSERT_TRUE(host->start()) << host->getError().toStdString();
    }
    void TearDown() override
    {
        host.reset();
        setLogProvider(m_old);
    }
    // Sends the pieces with a pause between them; everything the host answered until it
    // closed the connection or went quiet.
    QByteArray exchange(const QByteArrayList& pieces, bool* closed = nullptr)
    {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), host->listeningPort());
        EXPECT_TRUE(s.waitForConnected(5000));
        for (const QByteArray& p : pieces) {
            // Each piece is flushed and followed by a 30 ms pause, so the host is likely to
            // receive it as a separate read.
            s.write(p);
            s.waitForBytesWritten(5000);
            QThread::msleep(30);
        }
        QByteArray got;
        QElapsedTimer t;
        t.start();
        // Reads for up to 5 seconds while the connection is open; 300 ms of silence once a full
        // header block has arrived counts as the end of the answer.
        while (t.elapsed() < 5000 && s.state() == QAbstractSocket::ConnectedState) {
            if (s.waitForReadyRead(300))
                got += s.readAll();
            else if (got.contains("\r\n\r\n"))
                break;
        }
        // Collects whatever arrived between the last wait and the host closing the connection.
        got += s.readAll();
        if (closed)
            *closed = s.state() != QAbstractSocket::ConnectedState;
        return got;
    }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<tXDServer> host;

private:
    TLogProvider* m_old = nullptr;
};

TEST_F(GuardedHostTest, ABodyOverTheCapIsRefusedBeforeItIsSent)
{
    bool closed = false;
    // Only the headers: the 100 MB never come, and the answer does not wait for them.
    const QByteArray got =
        exchange({"POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                  "Content-Length: 104857600\r\n\r\n"},
                 &closed);
    // The host refuses on the declared length alone, without waiting for the body, and the
    // connection must then be closed.
    EXPECT_TRUE(got.startsWith("HTTP/1.1 413 ")) << got.toStdString();
    EXPECT_TRUE(got.contains("Access-Control-Allow-Origin: *"));
    EXPECT_TRUE(closed);
    bool logged = false;
    // Looks for one log call with this name whose value states the declared size in bytes.
    for (const LogCall& c : log.calls())
        logged = logged ||
            (c.name == QStringLiteral("Request too large") &&
             c.value.toString().contains(QStringLiteral("104857600 bytes")));
    EXPECT_TRUE(logged);
}

TEST_F(GuardedHostTest, RequestsInPiecesAndChunksAreServedOrRefusedByTheirSize)
{
    const QByteArray body = R"({"s":"hello"})";
    struct Row {
        const char* name;
        QByteArrayList pieces;
        QByteArray status;
        QByteArray answer;
    };
    const QByteArray head = "POST /x/EchoService/EchoString HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n";
    // 6 + 5000 + 2 = 5008 bytes, over the 4096 cap.
    const QByteArray big = R"({"s":")" + QByteArray(5000, 'a') + R"("})";
    const std::vector<Row> rows {
        {"in three pieces",
         {head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n", "\r\n" + body.left(5), body.mid(5)},
         "200",
         R"({"value":"hello"})"},
        {"two requests on one connection",
         {head + "Content-Length: 13\r\n\r\n" + body + head + "Content-Length: 13\r\n\r\n", body},
         "200",
         R"({"value":"hello"})"},
        {"chunked, in pieces",
         {head + "Transfer-Encoding: chunked\r\n\r\n5\r\n" + body.left(5), "\r\n8\r\n" + body.mid(5) + "\r\n0\r\n\r\n"},
         "200",
         R"({"value":"hello"})"},
        {"chunked over the cap",
         {head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(big.size(), 16) + "\r\n", big.left(100)},
         "413",
         {}},
        {"a length over the cap with the body",
         {head + "Content-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big},
         "413",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray got = exchange(row.pieces);
        EXPECT_TRUE(got.startsWith("HTTP/1.1 " + row.status + ' ')) << got.toStdString();
        if (!row.answer.isEmpty()) {
            EXPECT_TRUE(got.contains(row.answer)) << got.toStdString();
        }
    }
}
} // namespace
