#pragma once
// A test fixture holding an in-process host that serves the small sum-and-echo service under "/x" on loopback, with a
// page bundle of a chosen size and TLS on request.

#include "core/logger.h"
#include "core/reflection/reflect.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/sumechoservice.h"
#include "tests/support/testhome.h"
#include "tools/common/testcerts.h"
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <gtest/gtest.h>
#include <memory>

class SumEchoHostTest : public ::testing::Test {
protected:
    // bundleBytes: the size of the Swagger UI bundle the host's pages serve (an answer large
    // enough, or not, to wait unsent while nobody reads it).
    explicit SumEchoHostTest(qint64 bundleBytes) : m_bundleBytes(bundleBytes) {}
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("webui/swagger-ui-dist"))));
        QFile bundle(home.file(QStringLiteral("webui/swagger-ui-dist/swagger-ui-bundle.js")));
        ASSERT_TRUE(bundle.open(QIODevice::WriteOnly));
        bundle.write(QByteArray(m_bundleBytes, 'b'));
        bundle.close();
        host.reset(newObject<tXDServer>());
        host->port = 0;
        host->Name = QStringLiteral("x");
        host->webUIDir = home.file(QStringLiteral("webui"));
        host->addService(sumEchoContract(), newSumEchoService);
    }
    void TearDown() override
    {
        host.reset();
        setLogProvider(m_old);
    }
    // Serves TLS only, with a certificate of a CA made for the test.
    void useTls()
    {
        QString why;
        ASSERT_TRUE(makeTestCerts(&certs, &why)) << why.toStdString();
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.pem")), certs.serverCertPem));
        ASSERT_TRUE(writePem(home.file(QStringLiteral("host.key")), certs.serverKeyPem));
        host->useSSL = true;
        host->SSLCertFile = home.file(QStringLiteral("host.pem"));
        host->SSLKeyFile = home.file(QStringLiteral("host.key"));
    }
    // A TLS connection to the host that trusts the test's CA, encrypted; nullptr when it is not.
    std::unique_ptr<QSslSocket> tlsClient()
    {
        auto s = std::make_unique<QSslSocket>();
        QSslConfiguration trust = s->sslConfiguration();
        trust.setCaCertificates(QSslCertificate::fromData(certs.caPem));
        s->setSslConfiguration(trust);
        s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), host->listeningPort());
        if (!s->waitForEncrypted(10000))
            return nullptr;
        return s;
    }

    TestHome home;
    RecordingLog log;
    TestCerts certs;
    std::unique_ptr<tXDServer> host;

private:
    qint64 m_bundleBytes;
    TLogProvider* m_old = nullptr;
};
