// The table service's connection to its database, through our host: a statement whose answer was
// lost after the server ran it is never run a second time (a relay, tools/dbrelay, cuts the
// connection right then; the server kills the host's connections under a write load), a database
// that is down costs a few log records rather than one a call, and a call never waits on the
// database past the read limit, not even behind a table lock.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"
#include "tests/support/peers/peerprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace {

// The relay (tools/dbrelay) between the host and the database, driven on its control lines.
class Relay {
public:
    bool start(quint16 target)
    {
        if (!m_peer.start(PeerProcess::toolPath(QStringLiteral("dbrelay/dbrelay")),
                          {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quit-on-eof"),
                           QStringLiteral("--target-port"), QString::number(target)}))
            return false;
        const std::optional<quint16> p = PeerProcess::portLine(m_peer.readLine(QDeadlineTimer(10000)));
        port = p.value_or(0);
        return port != 0;
    }
    QByteArray control(const QByteArray& line)
    {
        m_peer.writeLine(line);
        return m_peer.readLine(QDeadlineTimer(10000));
    }
    quint16 port = 0;

private:
    PeerProcess m_peer;
};

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The host over the scratch database, through the relay.
class RelayedTableHostTest : public TableHostTest {
protected:
    void SetUp() override
    {
        MariaDbServer server;
        QString why;
        ASSERT_TRUE(MariaDbServer::find(server, &why)) << why.toStdString();
        ASSERT_TRUE(relay.start(quint16(server.port))) << "the relay did not start";
        TableHostTest::SetUp();
    }
    void addSettings(QJsonObject& settings) const override
    {
        settings.insert(QStringLiteral("xdbServer"), QStringLiteral("127.0.0.1:%1").arg(relay.port));
    }
    // The error records that carry `text`.
    int errorsWith(const QString& text) const
    {
        int n = 0;
        for (const LogCall& c : log.calls())
            n += c.call == QStringLiteral("error") && (c.name + c.value.toString()).contains(text);
        return n;
    }

    Relay relay;
};

TEST_F(RelayedTableHostTest, AStatementWhoseAnswerWasLostIsNeverRunASecondTime)
{
    struct Case {
        const char* name;
        QString operation;
        QJsonObject args;
        QByteArray failedAnswer;
    };
    const QString marker = QStringLiteral("lost-answer-7Q");
    const std::vector<Case> cases = {
        {"a new row",
         "UpdateTable",
         {{"atable", "MEASURES"}, {"aKF", "ID"}, {"aJO", json({{"ID", QJsonValue()}, {"name", marker}})}},
         R"({"value":null})"},
        {"a read",
         "GetTable",
         {{"atable", "MEASURES"}, {"asql", "name = '" + marker + "'"}},
         R"({"value":"query failed"})"},
    };
    // Run before on every thread the host serves them on, so that the statements cut are ones
    // their connections keep.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(post(QStringLiteral("GetTable"), {{"atable", "MEASURES"}, {"asql", "name = 'cold'"}}).body,
                  R"({"value":""})");
        ASSERT_EQ(post(QStringLiteral("UpdateTable"),
                       {{"atable", "MEASURES"}, {"aKF", "ID"}, {"aJO", json({{"ID", QJsonValue()}, {"name", "warm"}})}})
                      .status,
                  200);
    }
    int cuts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(relay.control("cut " + marker.toUtf8()), "OK cut " + marker.toUtf8());
        const HttpResponse r = post(c.operation, c.args);
        EXPECT_EQ(relay.control("cuts"), "CUTS " + QByteArray::number(++cuts)) << "the relay cut nothing";
        EXPECT_EQ(r.body, c.failedAnswer);
        // The row went in once, when the server ran the statement whose answer was lost.
        EXPECT_EQ(db->value("SELECT COUNT(*) FROM MEASURES WHERE name = '" + marker + "'"), QStringLiteral("1"));
        EXPECT_GE(errorsWith(QStringLiteral("it may have run, and is not run again")), cuts);
    }
    // The connection is made again for the next call.
    const HttpResponse next =
        post(QStringLiteral("UpdateTable"),
             {{"atable", "MEASURES"}, {"aKF", "ID"}, {"aJO", json({{"ID", QJsonValue()}, {"name", "after"}})}});
    EXPECT_EQ(next.status, 200);
    EXPECT_NE(next.body, R"({"value":null})");
    EXPECT_EQ(db->value("SELECT COUNT(*) FROM MEASURES WHERE name = 'after'"), QStringLiteral("1"));
}

TEST_F(RelayedTableHostTest, ADatabaseThatIsDownCostsAFewRecordsNotOneACall)
{
    ASSERT_EQ(post(QStringLiteral("GetTable"), {{"atable", "USERS"}, {"asql", ""}}).body,
              R"({"value":"OK 3 records"})");
    int qtWarnings = 0;
    static std::atomic<int>* s_warnings = nullptr;
    std::atomic<int> warnings {0};
    s_warnings = &warnings;
    const QtMessageHandler old =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg && m.contains(QLatin1String("database not open")))
                s_warnings->fetch_add(1);
        });
    log.clear();
    ASSERT_EQ(relay.control("down"), "OK down");
    // Calls from a few clients at once for a while, reads with and without a filter and writes.
    std::atomic<int> calls {0};
    std::atomic<int> answered {0};
    const QDeadlineTimer downFor(3000);
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            while (!downFor.hasExpired()) {
                const int i = calls.fetch_add(1);
                HttpResponse r;
                if (i % 3 == 0)
                    r = post(QStringLiteral("GetTable"), {{"atable", "USERS"}, {"asql", ""}});
                else if (i % 3 == 1)
                    r = post(QStringLiteral("GetTable"),
                             {{"atable", "USERS"}, {"asql", QStringLiteral("ID = %1").arg(t)}});
                else
                    r = post(QStringLiteral("UpdateTable"),
                             {{"atable", "MEASURES"},
                              {"aKF", "ID"},
                              {"aJO", json({{"ID", QJsonValue()}, {"name", "down"}})}});
                answered += r.status == 200;
            }
        });
    for (std::thread& c : clients)
        c.join();
    ASSERT_EQ(relay.control("up"), "OK up");
    qInstallMessageHandler(old);
    qtWarnings = warnings.load();
    const int records = int(log.errors().size());
    std::cout << calls.load() << " calls while the database was down: " << records << " error records, " << qtWarnings
              << " warnings of Qt's" << std::endl;
    EXPECT_EQ(answered.load(), calls.load());
    ASSERT_GT(calls.load(), 40) << "too few calls to tell";
    // One record per kind (a connect, a statement, a call that failed, the refused calls) and
    // interval, each with its count once the interval is over.
    EXPECT_LE(records, 16) << log.errors().mid(0, 30).join(u'\n').toStdString();
    EXPECT_EQ(qtWarnings, 0);
    // Once it is back, the next call is served.
    bool back = false;
    for (int i = 0; i < 50 && !back; ++i) {
        back =
            post(QStringLiteral("GetTable"), {{"atable", "USERS"}, {"asql", ""}}).body == R"({"value":"OK 3 records"})";
        if (!back)
            QThread::msleep(100);
    }
    EXPECT_TRUE(back);
}

// The host's connections killed by the server every half second while clients write new rows.
class KilledConnectionsTest : public TableHostTest {};

TEST_F(KilledConnectionsTest, NoAcknowledgedRowIsStoredTwiceOrLost)
{
    const QString ownConnection = db->value(QStringLiteral("SELECT CONNECTION_ID()"));
    std::atomic<bool> writing {true};
    std::atomic<int> kills {0};
    std::thread killer([&] {
        const QString name = QStringLiteral("killer");
        {
            QSqlDatabase k = db->server().open(name);
            while (writing.load() && k.isOpen()) {
                QThread::msleep(500);
                QSqlQuery ids(k);
                ids.exec(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '%1' AND ID <> %2")
                             .arg(db->name(), ownConnection));
                QStringList victims;
                while (ids.next())
                    victims << ids.value(0).toString();
                for (const QString& id : victims) {
                    QSqlQuery kill(k);
                    kills += kill.exec(QStringLiteral("KILL CONNECTION %1").arg(id));
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    });
    std::mutex lock;
    std::set<QString> acknowledged;
    std::set<QString> sent;
    std::vector<std::thread> writers;
    const QDeadlineTimer writeFor(8000);
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; !writeFor.hasExpired(); ++i) {
                const QString key = QStringLiteral("k%1-%2").arg(t).arg(i);
                const HttpResponse r =
                    post(QStringLiteral("UpdateTable"),
                         {{"atable", "MEASURES"}, {"aKF", "ID"}, {"aJO", json({{"ID", QJsonValue()}, {"name", key}})}});
                const QJsonValue id = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("value"));
                std::lock_guard g(lock);
                sent.insert(key);
                if (r.status == 200 && id.isDouble())
                    acknowledged.insert(key);
            }
        });
    for (std::thread& w : writers)
        w.join();
    writing = false;
    killer.join();

    std::map<QString, int> stored;
    for (const QString& name : db->column(QStringLiteral("SELECT name FROM MEASURES WHERE name LIKE 'k%'")))
        ++stored[name];
    int twice = 0;
    int lost = 0;
    for (const auto& [key, n] : stored)
        twice += n > 1;
    for (const QString& key : acknowledged)
        lost += stored[key] == 0;
    std::cout << sent.size() << " rows sent, " << acknowledged.size() << " acknowledged, " << kills.load()
              << " connections killed: " << twice << " stored twice, " << lost << " acknowledged and lost" << std::endl;
    EXPECT_GT(kills.load(), 4);
    EXPECT_GT(acknowledged.size(), 50u);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(lost, 0);
}

// One place on the database, so that a call waits for it behind another.
class LockedTableTest : public TableHostTest {
protected:
    void addSettings(QJsonObject& settings) const override
    {
        settings.insert(QStringLiteral("xdbReadTimeout"), 3);
        settings.insert(QStringLiteral("maxDatabaseCalls"), 1);
    }
};

TEST_F(LockedTableTest, ACallWaitsForItsPlaceAndTheLockWithinTheReadLimit)
{
    ASSERT_EQ(post(QStringLiteral("GetTable"), {{"atable", "USERS"}, {"asql", ""}}).body,
              R"({"value":"OK 3 records"})");
    ASSERT_EQ(post(QStringLiteral("GetTable"), {{"atable", "CUSTOMERS"}, {"asql", ""}}).body,
              R"({"value":"OK 2 records"})");
    // Each table locked by a connection of its own, on threads of their own.
    struct Locker {
        std::promise<void> locked;
        std::promise<void> release;
        std::thread thread;
    };
    const auto lockTable = [this](Locker& l, const QString& table) {
        l.thread = std::thread([this, &l, table] {
            const QString name = QStringLiteral("lock-") + table;
            {
                QSqlDatabase d = db->server().open(name, db->name());
                QSqlQuery q(d);
                q.exec(QStringLiteral("LOCK TABLES `%1` WRITE").arg(table));
                l.locked.set_value();
                l.release.get_future().wait();
                q.exec(QStringLiteral("UNLOCK TABLES"));
            }
            QSqlDatabase::removeDatabase(name);
        });
        l.locked.get_future().wait();
    };
    Locker customers;
    Locker users;
    lockTable(customers, QStringLiteral("CUSTOMERS"));
    lockTable(users, QStringLiteral("USERS"));

    // The first call takes the one place and waits on its lock; the second waits for the place,
    // gets it when the first table is let go, and then waits on its own table's lock.
    auto first = std::async(std::launch::async, [this] {
        return post(QStringLiteral("GetTable"), {{"atable", "CUSTOMERS"}, {"asql", ""}});
    });
    QThread::msleep(300);
    QElapsedTimer took;
    took.start();
    auto second = std::async(std::launch::async, [this] {
        return post(QStringLiteral("GetTable"), {{"atable", "USERS"}, {"asql", ""}});
    });
    QThread::msleep(2000);
    customers.release.set_value();
    EXPECT_EQ(first.get().body, R"({"value":"OK 2 records"})");
    const HttpResponse r = second.get();
    const qint64 ms = took.elapsed();
    users.release.set_value();
    customers.thread.join();
    users.thread.join();
    std::cout << "the call behind the lock answered after " << ms << " ms (read limit 3000 ms)" << std::endl;
    EXPECT_EQ(r.body, R"({"value":"query failed"})");
    // Its wait for the place (2 s) and for the lock together: within the limit, with room for a
    // busy machine, but well short of the 5 s a full limit on the lock after the wait would take.
    EXPECT_LT(ms, 4000);
    EXPECT_EQ(post(QStringLiteral("GetTable"), {{"atable", "USERS"}, {"asql", ""}}).body,
              R"({"value":"OK 3 records"})");
}

} // namespace
