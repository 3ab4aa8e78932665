// Hot tables through the running host: the first call starts the table's reader and answers
// empty, the array follows; a change reaches a connected WebSocket peer as one "HOT" notice.
#include "tests/support/peers/mariadbfixture.h"

#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "core/thread/tthread.h"
#include "services/client/table/txdbservice.h"
#include "services/client/ws/twsmessage.h"
#include "services/host/server/txdserver.h"
#include "services/host/table/dbsettings.h"
#include "services/host/table/tablereaders.h"
#include "services/host/table/tdbservice.h"
#include "services/host/table/tdbservicecfg.h"
#include "services/host/table/txddb.h"
#include "tests/support/printto.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <vector>

namespace {

// Polls pred until it holds or more than ms milliseconds have passed. Between tries it runs Qt
// events for up to 20 ms and calls TThread::CheckSynchronize(1). With a pred that is always false,
// it becomes a timed wait that keeps the main thread serving, as the tests below use it.
bool waitFor(const std::function<bool()>& pred, int ms = 8000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        // The Peer's socket lives on the main thread, so its frames reach the hot list only while
        // events are processed here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        TThread::CheckSynchronize(1);
    }
    return true;
}

// A bare WebSocket peer on the main thread that keeps the "HOT" notices it gets.
class Peer {
public:
    explicit Peer(const QString& url)
    {
        // The handler is connected before open() so that no frame sent right after the connection
        // is missed. Every frame counts, but only frames whose fn is "HOT" add their DataString.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& f) {
            const QJsonObject o = QJsonDocument::fromJson(f.toUtf8()).object();
            ++frames;
            if (o.value(QStringLiteral("fn")).toString() == QStringLiteral("HOT"))
                hot << o.value(QStringLiteral("DataString")).toString();
        });
        socket.open(QUrl(url));
    }
    // It waits until the socket has either connected or fallen back to unconnected after a failed
    // open. It succeeds only if the socket is connected and at least one frame has arrived within
    // waitFor's 8000 ms.
    bool connected()
    {
        waitFor([this] {
            return socket.state() == QAbstractSocket::ConnectedState ||
                socket.state() == QAbstractSocket::UnconnectedState;
        });
        return socket.state() == QAbstractSocket::ConnectedState && waitFor([this] { return frames > 0; });
    }
    QWebSocket socket;
    int frames = 0;
    QStringList hot;
};

const QStringList kPins = {QStringLiteral("pin7Rq4x"), QStringLiteral("pin2Mv8k"), QStringLiteral("pin5Tz1w")};

class HotTableTest : public ::testing::Test {
protected:
    // The settings file is written before the server starts, so the table service reads EnableWS
    // and the served tables from it. Only the four tables in the list are served; MEASURES and
    // mysql.user are refused below.
    void SetUp() override
    {
        db = std::make_unique<ScratchDatabase>(QStringLiteral("hot"));
        ASSERT_TRUE(db->ok()) << db->errorString().toStdString();
        QJsonObject settings = db->tableServiceSettings();
        settings.insert(QStringLiteral("EnableWS"), true);
        settings.insert(QStringLiteral("Tables"), QStringLiteral("USERS,CUSTOMERS,DEVICES,LINKUsersDevices"));
        ASSERT_TRUE(home.writeSetting(QStringLiteral("tDBserviceCFG.json"), QJsonDocument(settings).toJson()));
        xServer = &holder;
        tXDServer* xd = holder.getxd();
        xd->listenAddress = QStringLiteral("127.0.0.1");
        xd->hostname = QStringLiteral("127.0.0.1");
        // Port 0 lets the system pick a free port; base() reads the real one back through
        // listeningPort() after start().
        xd->port = 0;
        addTableService(*xd);
        cfg.reset(newObject<tDBserviceCFG>());
        ASSERT_TRUE(xd->start()) << xd->getError().toStdString();
        ASSERT_TRUE(cfg->EnableWS);
        // The client needs the port, so it can only be built once start() has succeeded.
        client.reset(newService<txDBService>(base()));
        ASSERT_NE(client->svc(), nullptr);
    }
    void TearDown() override
    {
        // The client goes first, then the readers, then cfg, whose destruction also stops the
        // readers that report to it. The global DB settings are reset before the scratch database
        // is dropped.
        client.reset();
        TableReaders().stopAll();
        cfg.reset();
        holder.getxd()->setActive(false);
        xServer = nullptr;
        setDBSettings(DBSettings());
        db.reset();
        // No record of the whole run carries a PIN of the seeded users.
        for (const LogCall& c : log.calls())
            for (const QString& pin : kPins) {
                EXPECT_FALSE(c.name.contains(pin)) << c.name.toStdString();
                EXPECT_FALSE(c.value.toString().contains(pin)) << c.name.toStdString();
            }
    }
    QString base() { return QStringLiteral("http://127.0.0.1:%1/xdata").arg(holder.getxd()->listeningPort()); }
    // The ws URL is built from the Host, port and PathName fields of the WSConnectInfo answer.
    QString wsURL()
    {
        HttpRequest r;
        r.url = base() + QStringLiteral("/DBService/WSConnectInfo");
        r.inactivityTimeoutMs = 5000;
        const QJsonObject o = QJsonDocument::fromJson(httpTransfer(r).body).object();
        return QStringLiteral("ws://%1:%2/%3")
            .arg(o[QStringLiteral("Host")].toString())
            .arg(o[QStringLiteral("port")].toInt())
            .arg(o[QStringLiteral("PathName")].toString());
    }
    // Asks until the answer is not empty (the reader's first pass is done).
    QString hotTable(const QString& table, const std::function<bool(const QString&)>& until = {})
    {
        QString t;
        waitFor([&] {
            t = client->GetHotTable(table, nullptr);
            // Without until, any non-empty answer ends the wait. Callers waiting for "[]" need
            // their own until, since "[]" is not empty.
            return until ? until(t) : !t.isEmpty();
        });
        return t;
    }

    TestHome home;
    InstalledLog log;
    txServer holder;
    std::unique_ptr<ScratchDatabase> db;
    std::unique_ptr<tDBserviceCFG> cfg;
    std::unique_ptr<txDBService> client;
};

TEST_F(HotTableTest, FirstCallStartsTheReaderAndTheArrayFollows)
{
    // The first call starts the reader and answers at once with nothing, because its first pass
    // has not run yet.
    EXPECT_EQ(client->GetHotTable(QStringLiteral("USERS"), nullptr), QString());
    QElapsedTimer t;
    t.start();
    const QString text = hotTable(QStringLiteral("USERS"));
    // Within about two passes of a second.
    EXPECT_LT(t.elapsed(), 4000);
    ASSERT_FALSE(text.isEmpty());
    for (const QChar c : text)
        ASSERT_LT(c.unicode(), 128) << "not ASCII";
    // A null INT is left out, a null VARCHAR is ""; a non-ASCII letter is its \u escape.
    EXPECT_TRUE(text.contains(QStringLiteral(
        R"({"ID":3,"AOG":"7003","CUSTOMER":2,"email":"kai@example.test","pw":"pin5Tz1w","avatarurl":"","firstname":"Kai","lastname":""})")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(R"("lastname":"Lef\u00E8vre")"))) << text.toStdString();
    // The three seeded users give three elements.
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).array().size(), 3);
    EXPECT_EQ(client->GetHotTableCount(QStringLiteral("USERS")), 3);
    // GetHotRow answers with the first row, the one with ID 1.
    EXPECT_TRUE(client->GetHotRow(QStringLiteral("USERS")).startsWith(QStringLiteral(R"({"ID":1,"AOG":"7001",)")));
    // Tables that are not served start nothing and answer empty.
    EXPECT_EQ(client->GetHotTable(QStringLiteral("MEASURES"), nullptr), QString());
    EXPECT_EQ(client->GetHotRow(QStringLiteral("CUSTOMERS")), QString());
    // Only USERS has a reader: MEASURES is not served, and GetHotRow on CUSTOMERS started none.
    EXPECT_EQ(TableReaders().count(), 1);
}

TEST_F(HotTableTest, AChangeSendsOneNoticeAndAnEmptiedTableIsAnEmptyArray)
{
    Peer peer(wsURL());
    // The peer connects before the DEVICES reader exists, so any notice it keeps comes from that
    // reader's passes.
    ASSERT_TRUE(peer.connected()) << peer.socket.errorString().toStdString();
    ASSERT_FALSE(hotTable(QStringLiteral("DEVICES")).isEmpty());
    waitFor([] { return false; }, 1500); // a pass without changes sends nothing
    ASSERT_TRUE(peer.hot.isEmpty()) << peer.hot.join(u',').toStdString();

    const QJsonObject row {{QStringLiteral("ID"), 2}, {QStringLiteral("name"), QStringLiteral("Hall amp")}};
    // UpdateTable answers with the key of the row it wrote, here ID 2.
    ASSERT_EQ(client->UpdateTable(QStringLiteral("DEVICES"), QString::fromUtf8(QJsonDocument(row).toJson()),
                                  QStringLiteral("ID"), QStringLiteral("ID")),
              QVariant(2));
    EXPECT_TRUE(waitFor([&] { return !peer.hot.isEmpty(); }, 5000));
    waitFor([] { return false; }, 2500); // two more passes: still one notice
    EXPECT_EQ(peer.hot, QStringList {QStringLiteral("DEVICES")});
    EXPECT_TRUE(client->GetHotTable(QStringLiteral("DEVICES"), nullptr).contains(QStringLiteral("Hall amp")));

    // The delete goes straight to the database, bypassing the service; the reader must still see
    // it on its next pass.
    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM DEVICES")));
    EXPECT_EQ(hotTable(QStringLiteral("DEVICES"), [](const QString& t) { return t == QStringLiteral("[]"); }),
              QStringLiteral("[]"));
    // The emptied table brings a second DEVICES notice, making two in all.
    EXPECT_TRUE(waitFor([&] { return peer.hot.size() == 2; }, 5000));
    EXPECT_EQ(client->GetHotTableCount(QStringLiteral("DEVICES")), 0);
    EXPECT_EQ(client->GetHotRow(QStringLiteral("DEVICES")), QString());
}

TEST_F(HotTableTest, ParallelFirstCallsMakeOneReader)
{
    std::vector<std::future<int>> calls;
    const QString url = base() + QStringLiteral("/DBService/GetHotTable?atable=CUSTOMERS");
    // Twenty first calls for the unstarted CUSTOMERS table run on threads of their own at once.
    // All must answer 200, yet only one reader may be registered.
    for (int i = 0; i < 20; ++i)
        calls.push_back(std::async(std::launch::async, [url] {
            HttpRequest r;
            r.url = url;
            r.inactivityTimeoutMs = 10000;
            return httpTransfer(r).status;
        }));
    for (auto& c : calls)
        EXPECT_EQ(c.get(), 200);
    EXPECT_EQ(TableReaders().count(), 1);
    EXPECT_NE(TableReaders().find(QStringLiteral("CUSTOMERS")), nullptr);
}

TEST_F(HotTableTest, TheServiceSettingsGoingStopsTheReadersThatReportToThem)
{
    ASSERT_FALSE(hotTable(QStringLiteral("DEVICES")).isEmpty());
    ASSERT_EQ(TableReaders().count(), 1);
    // Destroying the settings object stops the reader that reports to it.
    cfg.reset();
    EXPECT_EQ(TableReaders().count(), 0);
    // A change after the settings are gone reaches no reader that would report it to them.
    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM DEVICES")));
    waitFor([] { return false; }, 1500);
}

TEST_F(HotTableTest, StartHotTableChangesOrReplacesTheReader)
{
    // Calling again with a new wait of 2000 while the last flag is false keeps the same reader
    // object and changes its wait. With that flag true, a new reader replaces the old one.
    ASSERT_TRUE(client->StartHotTable(QStringLiteral("LINKUsersDevices"), 1000, true, false));
    const std::shared_ptr<tTableReader> first = TableReaders().find(QStringLiteral("LINKUsersDevices"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(client->StartHotTable(QStringLiteral("LINKUsersDevices"), 2000, true, false));
    EXPECT_EQ(TableReaders().find(QStringLiteral("LINKUsersDevices")), first);
    EXPECT_EQ(first->getWaitMS(), 2000);
    ASSERT_TRUE(client->StartHotTable(QStringLiteral("LINKUsersDevices"), 1000, true, true));
    const std::shared_ptr<tTableReader> second = TableReaders().find(QStringLiteral("LINKUsersDevices"));
    EXPECT_NE(second, first);
    EXPECT_FALSE(hotTable(QStringLiteral("LINKUsersDevices")).isEmpty());
    // mysql.user is not among the served tables, so starting it is refused.
    EXPECT_FALSE(client->StartHotTable(QStringLiteral("mysql.user"), 1000, true, false));
}

TEST_F(HotTableTest, TheAccessorGivesTheTableAndItsAnnotatedForm)
{
    const QString plain = hotTable(QStringLiteral("CUSTOMERS"));
    ASSERT_FALSE(plain.isEmpty());
    std::unique_ptr<tXDDB> a(newObject<tXDDB>());
    a->client = client.get();
    // With only the table given, the accessor answers exactly what the client gets.
    EXPECT_EQ(a->GetHotTable(QStringLiteral("CUSTOMERS")), plain);
    const QJsonArray rows =
        QJsonDocument::fromJson(a->GetHotTable(QStringLiteral("CUSTOMERS"), nullptr, true).toUtf8()).array();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(QStringLiteral("orgname")).toString(), QStringLiteral("H\u00f6rwerk Studio"));
    // The log is cleared so that the refusal for MEASURES is the only error that can match.
    log.clear();
    EXPECT_EQ(a->GetHotTable(QStringLiteral("MEASURES")), QString());
    EXPECT_TRUE(log.errors().contains(QStringLiteral("GetHotTable = MEASURES")))
        << log.errors().join(u',').toStdString();
}

} // namespace
