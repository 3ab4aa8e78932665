// The host to try by hand (tools/xdhost): it starts on loopback with the project's contracts,
// says where its pages are, answers the calls every service shares and ends with its input.
#include "core/io/httptransfer.h"
#include "tests/support/peers/mariadbfixture.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/testhome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

namespace {
TEST(XdHostTool, ServesTheProjectsContractsOnLoopback)
{
    TestHome home;
    PeerProcess tool;
    ASSERT_TRUE(tool.start(PeerProcess::toolPath(QStringLiteral("xdhost/xdhost")),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof")}))
        << tool.errorString().toStdString();
    QMap<QByteArray, QByteArrayList> said;
    const QDeadlineTimer deadline(10000);
    for (;;) {
        const QByteArray line = tool.readLine(deadline);
        ASSERT_FALSE(line.isEmpty()) << "xdhost did not get ready";
        if (line == "READY")
            break;
        said[line.left(line.indexOf(' '))] << line.mid(line.indexOf(' ') + 1);
    }
    const QByteArray port = said.value("PORT").value(0);
    ASSERT_FALSE(port.isEmpty());
    const QString base = QStringLiteral("http://127.0.0.1:%1/xdata").arg(QString::fromLatin1(port));
    EXPECT_EQ(said.value("SWAGGER").value(0), (base + QStringLiteral("/SwaggerUI")).toLatin1());
    EXPECT_EQ(said.value("REDOC").value(0), (base + QStringLiteral("/redoc")).toLatin1());
    EXPECT_EQ(said.value("SERVICE"),
              (QByteArrayList {(base + QStringLiteral("/DBService")).toLatin1(),
                               (base + QStringLiteral("/DNSService")).toLatin1(),
                               (base + QStringLiteral("/LoginService")).toLatin1()}));

    const auto call = [](const QByteArray& method, const QString& url, const QByteArray& body = {}) {
        HttpRequest r;
        r.method = method;
        r.url = url;
        r.body = body;
        r.inactivityTimeoutMs = 5000;
        return httpTransfer(r);
    };
    EXPECT_EQ(call("GET", base + QStringLiteral("/DBService/Sum?A=1.5&B=2")).body, R"({"value":3.5})");
    EXPECT_EQ(call("POST", base + QStringLiteral("/DNSService/EchoString"), R"({"Value":"hi"})").body,
              R"({"value":"hi"})");
    EXPECT_EQ(call("POST", base + QStringLiteral("/DBService/GetTable"), R"({"atable":"USERS","asql":""})").status,
              500);
    const QJsonObject doc = QJsonDocument::fromJson(call("GET", base + QStringLiteral("/openapi.json")).body).object();
    EXPECT_TRUE(doc[QStringLiteral("paths")].toObject().contains(QStringLiteral("/LoginService/GetRemoteIP")));

    EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
}

TEST(XdHostTool, ServesTheTableServiceOverTheDatabaseWhenItIsConfigured)
{
    TestHome home;
    ScratchDatabase db(QStringLiteral("xdhost"));
    ASSERT_TRUE(db.ok()) << db.errorString().toStdString();
    ASSERT_TRUE(
        home.writeSetting(QStringLiteral("tDBserviceCFG.json"), QJsonDocument(db.tableServiceSettings()).toJson()));
    PeerProcess tool;
    ASSERT_TRUE(tool.start(PeerProcess::toolPath(QStringLiteral("xdhost/xdhost")),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof")}))
        << tool.errorString().toStdString();
    QByteArray port;
    const QDeadlineTimer deadline(10000);
    for (;;) {
        const QByteArray line = tool.readLine(deadline);
        ASSERT_FALSE(line.isEmpty()) << "xdhost did not get ready";
        if (line == "READY")
            break;
        if (line.startsWith("PORT "))
            port = line.mid(5);
    }
    HttpRequest r;
    r.method = "POST";
    r.url = QStringLiteral("http://127.0.0.1:%1/xdata/DBService/GetTable").arg(QString::fromLatin1(port));
    r.body = R"({"atable":"USERS","asql":"CUSTOMER = 1"})";
    r.inactivityTimeoutMs = 5000;
    EXPECT_EQ(httpTransfer(r).body, R"({"value":"OK 2 records"})");
    EXPECT_TRUE(tool.stop()) << tool.errorString().toStdString();
}
} // namespace
