// Request forms as an attacker sends them, each on a connection of its own to the real host (in
// this process, tokens required), plain and over TLS: the usual smuggling families (a length and
// chunks together, codings in two fields or folded, whitespace and case, chunk sizes and chunk
// ends, bare line ends, NUL), odd targets, and upgrades where none may be. For each form the
// service sees exactly the calls the listener framed, no request hidden in another is answered,
// only a connection's first request is upgraded, and a body past the cap is never held.
#include "core/reflection/reflect.h"
#include "core/thread/tthread.h"
#include "services/host/http/requestframer.h"
#include "services/host/server/jwtcheck.h"
#include "services/host/server/txdataservicecfg.h"
#include "services/host/server/txdserver.h"
#include "services/host/server/txwsservice.h"
#include "tests/support/printto.h"
#include "tests/support/procstatus.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"
#include "tools/common/testcerts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {
const ServiceContract& formContract()
{
    static const ServiceContract c {
        QStringLiteral("IFormService"),
        QStringLiteral("{7A3E5C21-9B4D-4F60-8E1A-2D3C4B5A6978}"),
        &iXServiceContract(),
        {{QStringLiteral("EchoString"),
          HttpVerb::Post,
          {{QStringLiteral("s"), WireType::Text, {}}},
          WireType::Text,
          {}},
         {QStringLiteral("Sum"),
          HttpVerb::Get,
          {{QStringLiteral("A"), WireType::Float, {}}, {QStringLiteral("B"), WireType::Float, {}}},
          WireType::Float,
          {}}},
    };
    return c;
}

// The calls the service was made for: "<method> <path>[?<query>] <body bytes>".
std::mutex seenLock;
QStringList seenCalls;

// Found by its class name less its first letter: "FormService".
class TFormService : public txInterfacedObject {
    ZR_OBJECT(TFormService, txInterfacedObject)
public:
    WireAnswer Call(const ServiceOperation& op, const QJsonObject& args) override
    {
        {
            const QString query = URL.hasQuery() ? QLatin1Char('?') + URL.query() : QString();
            std::lock_guard g(seenLock);
            seenCalls << QStringLiteral("%1 %2%3 %4").arg(Method, URL.path(), query).arg(ContentLength);
        }
        if (op.name == QLatin1String("Sum"))
            return wireValue(args[QStringLiteral("A")].toDouble() + args[QStringLiteral("B")].toDouble());
        if (op.name == QLatin1String("EchoString"))
            return wireValue(args[QStringLiteral("s")].toString());
        return txInterfacedObject::Call(op, args);
    }
};

// Its side channel, which an upgrade request may reach only as a connection's first request.
class TFormServiceCFG : public txDataServiceCFG {
    ZR_OBJECT(TFormServiceCFG, txDataServiceCFG)
};
} // namespace

ZR_REGISTER(TFormService, "x.test")
{}
ZR_REGISTER(TFormServiceCFG, "x.test")
{}

namespace {
const QString Secret = QStringLiteral("forms-secret");
// A body that looks like request heads to a reader that misses the chunks around it: each
// chunk's data ends in a blank line.
constexpr int BigChunk = 0x8000;

// What came back on a connection: the status of each answer, in order, and whether the host
// closed the connection.
struct Answers {
    QByteArrayList statuses;
    bool closed = false;
};

// Reads the answers in `stream` (heads with a Content-Length body, or a 101 that ends HTTP).
QByteArrayList statusesIn(const QByteArray& stream)
{
    QByteArrayList statuses;
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype end = stream.indexOf("\r\n\r\n", at);
        if (end < 0 || !stream.mid(at).startsWith("HTTP/1.1 ")) {
            statuses << "?";
            break;
        }
        const QByteArray head = stream.mid(at, end - at);
        statuses << head.mid(9, 3);
        if (head.mid(9, 3) == "101")
            break;
        const QByteArray lower = head.toLower();
        const qsizetype cl = lower.indexOf("content-length:");
        const qint64 length = cl < 0
            ? 0
            : lower.mid(cl + 15, lower.indexOf('\r', cl) < 0 ? -1 : lower.indexOf('\r', cl) - cl - 15)
                  .trimmed()
                  .toLongLong();
        at = end + 4 + length;
    }
    return statuses;
}

// The service calls a framer of the host's cap frames from `stream`, whole, as the service would
// record them.
QStringList framedCalls(const QByteArray& stream)
{
    RequestFramer framer(16 * 1024 * 1024);
    framer.feed(stream.constData(), stream.size());
    const QByteArray out = framer.takeOutput();
    QStringList calls;
    qsizetype at = 0;
    while (at < out.size()) {
        const qsizetype end = out.indexOf("\r\n\r\n", at);
        if (end < 0)
            break;
        const QByteArray head = out.mid(at, end - at);
        const qsizetype cl = head.indexOf("\r\nContent-Length: ");
        const qint64 length = head.mid(cl + 18, head.indexOf("\r\n", cl + 2) - cl - 18).toLongLong();
        if (end + 4 + length > out.size())
            break; // its body is still to come
        const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
        if (line.value(1).startsWith("/x/FormService/"))
            calls << QStringLiteral("%1 %2 %3")
                         .arg(QString::fromLatin1(line[0]), QString::fromLatin1(line[1]))
                         .arg(length);
        at = end + 4 + length;
    }
    return calls;
}

struct Form {
    const char* name;
    QByteArray bytes;
    QByteArrayList statuses; // the answers, in order (the closing call's included)
    QStringList calls; // what the service is made for, in order
    // Followed by this many bytes of 32 KiB chunks (a body far past the cap), sent while the host
    // takes them.
    qint64 bigBody = 0;
    // The closing call follows the form on the same connection: it is answered last, or not at
    // all when the form is refused.
    bool closingCall = true;
};

class RequestFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        {
            std::lock_guard g(seenLock);
            seenCalls.clear();
        }
        good = "Bearer " +
            signHS256("{\"exp\":" + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 3600) + '}', Secret);
        QString why;
        ASSERT_TRUE(makeTestCerts(&certs, &why)) << why.toStdString();
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.pem")), certs.serverCertPem));
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.key")), certs.serverKeyPem));
        xServer = &holder;
        cfg.reset(newObject<TFormServiceCFG>());
        cfg->name = QStringLiteral("FormService");
        cfg->enabled = true;
        cfg->EnableWS = true;
    }
    void TearDown() override
    {
        cfg.reset();
        holder.getxd()->setActive(false);
        xServer = nullptr;
        setLogProvider(m_old);
    }
    bool start(bool tls)
    {
        tXDServer* host = holder.getxd();
        host->setActive(false);
        host->listenAddress = QStringLiteral("127.0.0.1");
        host->hostname = QStringLiteral("127.0.0.1");
        host->port = 0;
        host->Name = QStringLiteral("x");
        host->EnableJWT = true;
        host->JWTSecret = Secret;
        host->JWTAllowAnon = false;
        host->JWTAllowExpired = false;
        host->useSSL = tls;
        host->SSLCertFile = tls ? home.file(QStringLiteral("host.pem")) : QString();
        host->SSLKeyFile = tls ? home.file(QStringLiteral("host.key")) : QString();
        if (!added) {
            host->addService(formContract(),
                             [] { return std::unique_ptr<txInterfacedObject>(newObject<TFormService>()); });
            added = true;
        }
        return host->start() && cfg->GetWSS() != nullptr;
    }
    std::unique_ptr<QTcpSocket> connectTo(bool tls)
    {
        if (!tls) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QStringLiteral("127.0.0.1"), holder.getxd()->listeningPort());
            return s->waitForConnected(10000) ? std::move(s) : nullptr;
        }
        auto s = std::make_unique<QSslSocket>();
        QSslConfiguration trust = s->sslConfiguration();
        trust.setCaCertificates(QSslCertificate::fromData(certs.caPem));
        s->setSslConfiguration(trust);
        s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), holder.getxd()->listeningPort());
        return s->waitForEncrypted(10000) ? std::move(s) : nullptr;
    }
    // Sends the form and reads what comes back until the host closes the connection, it
    // upgrades it, or nothing more comes for a while.
    QByteArray closingCall() const
    {
        return "GET /x/FormService/Sum?A=40&B=2 HTTP/1.1\r\nHost: h\r\nAuthorization: " + good +
            "\r\nConnection: close\r\n\r\n";
    }
    Answers exchange(bool tls, const Form& form)
    {
        Answers a;
        std::unique_ptr<QTcpSocket> s = connectTo(tls);
        if (!s) {
            a.statuses << "no connection";
            return a;
        }
        QByteArray got;
        const auto gone = [&] { return s->state() != QAbstractSocket::ConnectedState; };
        s->write(form.bytes);
        if (form.bigBody > 0) {
            QByteArray chunk = QByteArray::number(BigChunk, 16) + "\r\n" + QByteArray(BigChunk - 2, 'a') + "\n\n\r\n";
            QByteArray piece;
            while (piece.size() < 1024 * 1024)
                piece += chunk;
            for (qint64 sent = 0; sent < form.bigBody && !gone(); sent += piece.size()) {
                s->write(piece);
                // The host stops taking bytes once it has refused the request.
                if (!s->waitForBytesWritten(3000) && s->bytesToWrite() > 0)
                    break;
                got += s->readAll();
                if (got.contains("\r\n\r\n"))
                    break;
            }
        } else if (form.closingCall) {
            s->write(closingCall());
        }
        s->waitForBytesWritten(3000);
        QElapsedTimer t;
        t.start();
        while (!gone() && t.elapsed() < 10000 && !statusesIn(got).contains("101")) {
            if (s->waitForReadyRead(200))
                got += s->readAll();
        }
        got += s->readAll();
        a.closed = gone();
        a.statuses = statusesIn(got);
        return a;
    }
    QStringList calls()
    {
        std::lock_guard g(seenLock);
        return std::exchange(seenCalls, {});
    }

    TestHome home;
    RecordingLog log;
    TestCerts certs;
    txServer holder;
    std::unique_ptr<TFormServiceCFG> cfg;
    bool added = false;
    QByteArray good;

private:
    TLogProvider* m_old = nullptr;
};

// The forms, with `good` a token the host takes.
std::vector<Form> forms(const QByteArray& good)
{
    const QByteArray token = "Authorization: " + good + "\r\n";
    const QByteArray j = R"({"s":"hi"})";
    const QByteArray chunkedJ = "a\r\n" + j + "\r\n0\r\n\r\n";
    const QByteArray nul(1, '\0');
    // A call of EchoString with its token and the framing fields given, up to its blank line.
    const auto echo = [&](const QByteArray& framing, const QByteArray& target = "/x/FormService/EchoString",
                          const QByteArray& version = "HTTP/1.1") {
        return "POST " + target + ' ' + version + "\r\nHost: h\r\n" + token + framing + "\r\n";
    };
    // Requests that must never be answered.
    const QByteArray hidden = "GET /x/FormService/Sum?A=1&B=2 HTTP/1.1\r\nHost: h\r\n" + token + "\r\n";
    const QByteArray upgrade = "GET /FormServiceWS HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n";
    const QByteArray hiddenLength = QByteArray::number(hidden.size() * 3);
    // A call announcing 15 MiB without its token: answered on its head, the body never sent.
    const auto tokenless = [](const QByteArray& target) {
        return "POST " + target + " HTTP/1.1\r\nHost: h\r\nContent-Length: 15728640\r\n\r\n";
    };
    // Field lines "X-N: 1" for each N below n.
    const auto manyFields = [](int n) {
        QByteArray f;
        for (int i = 0; i < n; ++i)
            f += "X-" + QByteArray::number(i) + ": 1\r\n";
        return f;
    };
    const QByteArray hiddenSum = "GET /x/FormService/Sum?A=1000&B=9 HTTP/1.1\r\nHost: h\r\n" + token + "\r\n";
    // A call with its token, sent as it is.
    const auto call = [&](const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
        return method + ' ' + target + " HTTP/1.1\r\nHost: h\r\n" + token +
            (body.isEmpty() ? QByteArray() : "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + "\r\n" +
            body;
    };
    const QString echoCall = QStringLiteral("POST /x/FormService/EchoString 10");
    const QString closing = QStringLiteral("GET /x/FormService/Sum?A=40&B=2 0");
    const QByteArrayList served {"200", "200"};
    const QStringList echoed {echoCall, closing};
    return {
        // What a client sends.
        {"a call with its length", echo("Content-Length: 10\r\n") + j, served, echoed},
        {"a chunked call", echo("Transfer-Encoding: chunked\r\n") + chunkedJ, served, echoed},
        {"the coding in capitals, the field name in lower case", echo("transfer-encoding: CHUNKED\r\n") + chunkedJ,
         served, echoed},
        {"a chunk size with leading zeros and an extension",
         echo("Transfer-Encoding: chunked\r\n") + "0000a ; name=value\r\n" + j + "\r\n0\r\n\r\n", served, echoed},
        {"two equal lengths", echo("Content-Length: 10\r\nContent-Length: 10\r\n") + j, served, echoed},
        {"lines ended by LF alone, the head by LF CR LF",
         "POST /x/FormService/EchoString HTTP/1.1\nHost: h\nAuthorization: " + good + "\nContent-Length: 10\n\r\n" + j,
         served, echoed},
        {"chunk lines ended by LF alone", echo("Transfer-Encoding: chunked\r\n") + "a\n" + j + "\n0\n\n", served,
         echoed},
        {"a trailer after the last chunk",
         echo("Transfer-Encoding: chunked\r\n") + "a\r\n" + j + "\r\n0\r\nX-Trailer: 1\r\n\r\n", served, echoed},
        // A length and chunks together.
        {"CL.TE", echo("Content-Length: 6\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n" + hidden, {"400"}, {}},
        {"TE.CL", echo("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n") + chunkedJ + hidden, {"400"}, {}},
        // Codings in two fields, folded, or not chunked last.
        {"chunked, then identity in a second field",
         echo("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n") + QByteArray::number(hidden.size(), 16) +
             "\r\n" + hidden + "\r\n0\r\n\r\n",
         {"400"},
         {}},
        {"chunked in an obs-fold line", echo("Transfer-Encoding:\r\n chunked\r\n") + chunkedJ + hidden, {"400"}, {}},
        {"a space before the colon of Transfer-Encoding",
         echo("Transfer-Encoding : chunked\r\n") + chunkedJ + hidden,
         {"400"},
         {}},
        {"a coding list whose last is not chunked",
         echo("Transfer-Encoding: chunked, identity\r\n") + chunkedJ,
         {"400"},
         {}},
        {"a coding that is not chunked", echo("Transfer-Encoding: xchunked\r\n") + chunkedJ, {"400"}, {}},
        {"a vertical tab after chunked", echo("Transfer-Encoding: chunked\x0b\r\n") + chunkedJ, {"400"}, {}},
        {"chunked on an HTTP/1.0 request",
         echo("Transfer-Encoding: chunked\r\n", "/x/FormService/EchoString", "HTTP/1.0") + chunkedJ,
         {"400"},
         {}},
        {"a coding before chunked that is not served",
         echo("Transfer-Encoding: gzip, chunked\r\n") + chunkedJ,
         {"501"},
         {}},
        // Requests hidden in a body.
        {"a space before the colon of Content-Length",
         echo("Content-Length : " + hiddenLength + "\r\n") + hidden + hidden + hidden,
         {"400"},
         {}},
        {"a tab before the colon of Content-Length",
         echo("Content-Length\t: " + hiddenLength + "\r\n") + hidden + hidden + hidden,
         {"400"},
         {}},
        {"two different lengths", echo("Content-Length: 10\r\nContent-Length: 11\r\n") + j + "x", {"400"}, {}},
        {"a length list that differs", echo("Content-Length: 10, 11\r\n") + j + "x", {"400"}, {}},
        {"a length with a sign", echo("Content-Length: +10\r\n") + j, {"400"}, {}},
        {"a length in hex", echo("Content-Length: 0xa\r\n") + j, {"400"}, {}},
        {"a length with a space inside", echo("Content-Length: 1 0\r\n") + j, {"400"}, {}},
        {"an empty length", echo("Content-Length:\r\n") + j, {"400"}, {}},
        // Chunk sizes and chunk ends.
        {"a chunk's data without its CRLF",
         echo("Transfer-Encoding: chunked\r\n") + "a\r\n" + j + "0\r\n\r\n",
         {"400"},
         {}},
        {"the last chunk without its blank line, a request behind it",
         echo("Transfer-Encoding: chunked\r\n") + "a\r\n" + j + "\r\n0\r\n" + hidden,
         {"400"},
         {}},
        {"a chunk size with 0x", echo("Transfer-Encoding: chunked\r\n") + "0xa\r\n" + j + "\r\n0\r\n\r\n", {"400"}, {}},
        {"a space before the chunk size",
         echo("Transfer-Encoding: chunked\r\n") + " a\r\n" + j + "\r\n0\r\n\r\n",
         {"400"},
         {}},
        {"a space after the chunk size",
         echo("Transfer-Encoding: chunked\r\n") + "a \r\n" + j + "\r\n0\r\n\r\n",
         {"400"},
         {}},
        {"a negative chunk size", echo("Transfer-Encoding: chunked\r\n") + "-a\r\n" + j + "\r\n0\r\n\r\n", {"400"}, {}},
        {"a chunk size past the cap", echo("Transfer-Encoding: chunked\r\n") + "fffffffffff\r\n", {"413"}, {}},
        // Bare line ends and NUL.
        {"a bare CR inside a field", echo("X-Note: a\rb\r\nContent-Length: 10\r\n") + j, {"400"}, {}},
        {"a bare CR ending a field line", echo("X-Note: a\rContent-Length: 10\r\n") + j, {"400"}, {}},
        {"a bare CR in a chunk size line",
         echo("Transfer-Encoding: chunked\r\n") + "a\r;x\r\n" + j + "\r\n0\r\n\r\n",
         {"400"},
         {}},
        {"a NUL in a field value", echo("X-Note: a" + nul + "b\r\nContent-Length: 10\r\n") + j, {"400"}, {}},
        {"a NUL in the request line",
         "POST /x/FormService/Echo" + nul + "String HTTP/1.1\r\nHost: h\r\n" + token + "Content-Length: 10\r\n\r\n" + j,
         {"400"},
         {}},
        // Whitespace and case.
        {"two spaces in the request line",
         echo("Content-Length: 10\r\n", " /x/FormService/EchoString") + j,
         {"400"},
         {}},
        {"a tab in the request line",
         "POST\t/x/FormService/EchoString HTTP/1.1\r\nHost: h\r\n" + token + "Content-Length: 10\r\n\r\n" + j,
         {"400"},
         {}},
        {"an obs-fold line continuing a field", echo("X-Note: a\r\n b\r\nContent-Length: 10\r\n") + j, {"400"}, {}},
        {"a space inside a field name", echo("Content Length: 10\r\n") + j, {"400"}, {}},
        {"a field line without a colon", echo("X-Note\r\nContent-Length: 10\r\n") + j, {"400"}, {}},
        {"a method in lower case",
         "post /x/FormService/EchoString HTTP/1.1\r\nHost: h\r\n" + token + "Content-Length: 10\r\n\r\n" + j,
         {"501"},
         {}},
        {"a version that is not HTTP/1.x",
         echo("Content-Length: 10\r\n", "/x/FormService/EchoString", "HTTP/2.0") + j,
         {"400"},
         {}},
        {"two Host fields", echo("Host: other\r\nContent-Length: 10\r\n") + j, {"400"}, {}},
        {"two Authorization fields", echo("Authorization: Bearer x\r\nContent-Length: 10\r\n") + j, {"400"}, {}},
        // Targets: the token check and the routes read one decoded path.
        {"absolute-form with its token", echo("Content-Length: 10\r\n", "http://h/x/FormService/EchoString") + j,
         served, echoed},
        {"an encoded path with its token", echo("Content-Length: 10\r\n", "/x/Form%53ervice/EchoString") + j, served,
         echoed},
        {"absolute-form without a token", tokenless("http://h/x/FormService/EchoString"), {"401"}, {}, 0, false},
        {"an encoded slash without a token", tokenless("/x/FormService%2FEchoString"), {"401"}, {}, 0, false},
        {"an encoded base without a token", tokenless("/%78/FormService/EchoString"), {"401"}, {}, 0, false},
        {"dot segments without a token", tokenless("/x/y/../FormService/EchoString"), {"401"}, {}, 0, false},
        {"a fragment in the target", echo("Content-Length: 10\r\n", "/x/FormService/EchoString#f") + j, {"400"}, {}},
        {"a target that is no path", echo("Content-Length: 10\r\n", "x/FormService/EchoString") + j, {"400"}, {}},
        // Targets Qt would read as an authority and a path: no call, for the framer or the routes.
        {"a target beginning with //", call("GET", "//x/x/FormService/Sum?A=1&B=2"), {"404", "200"}, {closing}},
        {"a target beginning with ///", call("GET", "///x/FormService/Sum?A=1&B=2"), {"404", "200"}, {closing}},
        {"an encoded slash making //", call("GET", "/%2Fx/x/FormService/Sum?A=1&B=2"), {"404", "200"}, {closing}},
        {"a call with its body behind //", call("POST", "//x/x/FormService/EchoString", j), {"404", "200"}, {closing}},
        // Qt's parser takes 100 fields: the framer takes fewer, and writes them all.
        {"95 fields", echo(manyFields(92) + "Content-Length: 10\r\n") + j, served, echoed},
        {"120 fields, a request hidden in the body",
         echo(manyFields(120) + "Content-Length: " + QByteArray::number(hiddenSum.size()) + "\r\n") + hiddenSum,
         {"400"},
         {}},
        // Upgrades: only a connection's first request.
        {"an upgrade as the first request", upgrade, {"101"}, {}, 0, false},
        {"an upgrade hidden behind a space before the colon of Content-Length",
         echo("Content-Length : " + QByteArray::number(upgrade.size()) + "\r\n") + upgrade,
         {"400"},
         {}},
        {"an upgrade behind a last chunk without its blank line",
         echo("Transfer-Encoding: chunked\r\n") + "a\r\n" + j + "\r\n0\r\n" + upgrade,
         {"400"},
         {}},
        {"an upgrade as the second request", echo("Content-Length: 10\r\n") + j + upgrade, {"200", "400"}, {echoCall}},
        {"an upgrade with a body", upgrade.left(upgrade.size() - 2) + "Content-Length: 5\r\n\r\nabcde", {"400"}, {}},
        // Bodies far past the cap.
        {"chunked, then identity, with 96 MiB of chunks",
         echo("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n"),
         {"400"},
         {},
         96LL * 1024 * 1024},
        {"chunked in an obs-fold line, with 96 MiB of chunks",
         echo("Transfer-Encoding:\r\n chunked\r\n"),
         {"400"},
         {},
         96LL * 1024 * 1024},
    };
}

TEST_F(RequestFormsTest, EachFormIsServedAsFramedOrRefusedWhole)
{
    // The host's peak from one form to the next stays far below the 96 MiB bodies.
    constexpr qint64 AllowedRiseKiB = 40 * 1024;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        ASSERT_TRUE(start(tls)) << holder.getxd()->getError().toStdString();
        for (const Form& form : forms(good)) {
            SCOPED_TRACE(form.name);
            calls();
            ASSERT_TRUE(resetPeakResident(::getpid()));
            const qint64 before = peakResidentKiB(::getpid());
            const Answers a = exchange(tls, form);
            const qint64 rise = peakResidentKiB(::getpid()) - before;
            EXPECT_EQ(a.statuses.join(' ').toStdString(), form.statuses.join(' ').toStdString());
            if (!form.statuses.contains("101")) {
                EXPECT_TRUE(a.closed);
            }
            // The calls that reach the service are those the framer frames, and nothing hidden.
            EXPECT_EQ(calls(), form.calls);
            EXPECT_EQ(framedCalls(form.bytes + (form.closingCall && !form.bigBody ? closingCall() : QByteArray())),
                      form.calls);
            if (form.bigBody > 0) {
                EXPECT_LT(rise, AllowedRiseKiB) << rise << " KiB";
            }
        }
    }
}
} // namespace
