/*
 * Tests that tXDServer serves HTTPS with a certificate from a CA made for the test, and how it
 * fails. SetUp makes two CAs and a server certificate with its key, writes them as PEM files in
 * the test home, and gives the host their paths with useSSL on and a one-operation Sum contract.
 * get() sends a request with a chosen scheme and a CA file to trust. The tests cover a verified
 * call, callers that must get no answer, bodies over the cap refused over TLS, and starts that
 * fail without a usable certificate or key.
 */
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"
#include "tools/common/testcerts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

namespace {
const ServiceContract& tlsContract()
{
    static const ServiceContract c {
        QStringLiteral("ITlsService"),
        QStringLiteral("{8E2B7A30-6C4D-4F1E-A2B9-0D3C5E7F9A12}"),
        &iXServiceContract(),
        {{QStringLiteral("Sum"),
          HttpVerb::Get,
          {{QStringLiteral("a"), WireType::Integer, {}}, {QStringLiteral("b"), WireType::Integer, {}}},
          WireType::Integer,
          {}}},
    };
    return c;
}

class tTlsHosted : public txInterfacedObject {
    ZR_OBJECT(tTlsHosted, txInterfacedObject)
public:
    WireAnswer Call(const ServiceOperation& op, const QJsonObject& args) override
    {
        if (op.name == QLatin1String("Sum"))
            return wireValue(args[QStringLiteral("a")].toInteger() + args[QStringLiteral("b")].toInteger());
        return txInterfacedObject::Call(op, args);
    }
};
} // namespace

ZR_REGISTER(tTlsHosted, "x.test")
{}

namespace {
// A host serving TLS with a certificate signed by a CA made for this test.
class HostTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        // Fills certs and explains any failure in why.
        ASSERT_TRUE(makeTestCerts(&certs, &why)) << why.toStdString();
        ASSERT_TRUE(writePem(home.file(QStringLiteral("ca.pem")), certs.caPem));
        ASSERT_TRUE(writePem(home.file(QStringLiteral("other-ca.pem")), certs.otherCaPem));
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.pem")), certs.serverCertPem));
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.key")), certs.serverKeyPem));
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("xdata");
        host->useSSL = true;
        host->SSLCertFile = home.file(QStringLiteral("host.pem"));
        host->SSLKeyFile = home.file(QStringLiteral("host.key"));
        host->addService(tlsContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<tTlsHosted>()); });
    }
    HttpResponse get(const QString& scheme, const QString& ca)
    {
        HttpRequest r;
        r.url =
            QStringLiteral("%1://127.0.0.1:%2/xdata/TlsService/Sum?a=40&b=2").arg(scheme).arg(host->listeningPort());
        // The caller trusts only this CA file, so the host's certificate verifies only against the
        // CA that signed it.
        r.caFile = ca;
        // 3 s limits end a failed handshake quickly instead of waiting on the default.
        r.connectTimeoutMs = 3000;
        r.inactivityTimeoutMs = 3000;
        return httpTransfer(r);
    }

    TestHome home;
    InstalledLog log;
    TestCerts certs;
    std::unique_ptr<tXDServer> host;
};

TEST_F(HostTlsTest, ServesTlsThatACallerTrustingItsCaVerifies)
{
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    const HttpResponse r = get(QStringLiteral("https"), home.file(QStringLiteral("ca.pem")));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"value":42})");
    EXPECT_TRUE(host->getServerURL().startsWith(QStringLiteral("https://")));
}

TEST_F(HostTlsTest, ACallerTrustingAnotherCaOrSpeakingPlainHttpGetsNoAnswer)
{
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    // A caller trusting the other CA rejects the certificate, so no HTTP answer arrives at all.
    EXPECT_FALSE(get(QStringLiteral("https"), home.file(QStringLiteral("other-ca.pem"))).received);
    EXPECT_NE(get(QStringLiteral("http"), {}).status, 200);
}

// The bounds hold for the decrypted bytes: a body over the cap is refused from its head alone,
// upgrade or not, and the connection closed.
TEST_F(HostTlsTest, ABodyOverTheCapIsRefusedBeforeItIsRead)
{
    ASSERT_TRUE(host->start()) << host->getError().toStdString();
    // A raw request head sent over an encrypted socket, so the host's size checks act on the
    // decrypted bytes.
    const QByteArray post = "POST /xdata/TlsService/Sum HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Row {
        const char* name;
        QByteArray head; // nothing follows it
        QString logged;
    };
    const std::vector<Row> rows {
        {"a declared length over the cap", post + "Content-Length: 209715200\r\n\r\n",
         QStringLiteral("209715200 bytes")},
        {"an upgrade request with a body",
         post + "Upgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 2048\r\n\r\n",
         QStringLiteral("2048 bytes")},
        {"one chunk over the cap", post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFF\r\n",
         QStringLiteral("268435455 bytes")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        QSslSocket s;
        QSslConfiguration trust = s.sslConfiguration();
        // Trusts only the test CA, so the handshake below succeeds only against this host's
        // certificate.
        trust.setCaCertificates(QSslCertificate::fromData(certs.caPem));
        s.setSslConfiguration(trust);
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), host->listeningPort());
        ASSERT_TRUE(s.waitForEncrypted(10000)) << s.errorString().toStdString();
        s.write(row.head);
        QByteArray got;
        QElapsedTimer t;
        t.start();
        // Reads until the host closes the connection or 10 s pass; the 413 must arrive without any
        // body having been sent.
        while (t.elapsed() < 10000 && s.state() == QAbstractSocket::ConnectedState)
            if (s.waitForReadyRead(200))
                got += s.readAll();
        got += s.readAll();
        EXPECT_TRUE(got.startsWith("HTTP/1.1 413 ")) << got.toStdString();
        // The host closes the connection after refusing.
        EXPECT_NE(s.state(), QAbstractSocket::ConnectedState);
        // At once, or (a later refusal from this peer) in the count written a moment later.
        bool logged = false;
        t.restart();
        while (!logged && t.elapsed() < 10000) {
            // Processing events lets a log entry written after the refusal reach the log before
            // the next check.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            for (const LogCall& c : log.calls())
                logged |= c.name == QStringLiteral("Request too large") && c.value.toString().contains(row.logged);
        }
        EXPECT_TRUE(logged);
    }
    // The host still answers.
    EXPECT_EQ(get(QStringLiteral("https"), home.file(QStringLiteral("ca.pem"))).status, 200);
}

TEST_F(HostTlsTest, WithoutACertificateOrKeyTheHostDoesNotStart)
{
    struct Row {
        const char* name;
        QString cert;
        QString key;
    };
    const std::vector<Row> rows {
        {"no files set", {}, {}},
        {"a missing key file", home.file(QStringLiteral("host.pem")), home.file(QStringLiteral("nope.key"))},
        {"a key file that holds a certificate", home.file(QStringLiteral("host.pem")),
         home.file(QStringLiteral("host.pem"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same host is reused; each row replaces both paths before starting again.
        host->SSLCertFile = row.cert;
        host->SSLKeyFile = row.key;
        EXPECT_FALSE(host->start());
        EXPECT_FALSE(host->getActive());
        // Every failure is reported with the "TLS: " prefix.
        EXPECT_TRUE(host->getError().startsWith(QStringLiteral("TLS: "))) << host->getError().toStdString();
    }
    // The key never reaches the log, whatever failed.
    const QByteArray keyBody = certs.serverKeyPem.split('\n').value(1);
    for (const LogCall& c : log.calls())
        EXPECT_FALSE(c.value.toString().toUtf8().contains(keyBody));
}
} // namespace
