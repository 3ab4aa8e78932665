// The table service while its database is stalled: the server frozen (SIGSTOP) with its
// connections open, as a partition or an overloaded server would leave it. Calls end within
// their limit with the generic answer, calls that need no database keep answering, and the host
// stops promptly. The server is this program's own: freezing the shared one would hold every
// other test that uses it.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/services/host/table/tablehost.h"

#include "core/io/httptransfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <chrono>
#include <future>

#include <signal.h>

namespace {

constexpr int LimitS = 2;

std::unique_ptr<PrivateMariaDb> g_server;

// Whether every thread of the process has stopped. kill() returns before they have: one thread
// takes the signal and stops the others, and a busy machine can let a connection's thread answer
// a query meanwhile.
bool allThreadsStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // a thread that ended meanwhile
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0 || close + 2 >= text.size())
            return false;
        const char state = text.at(close + 2);
        if (state != 'T' && state != 't')
            return false;
    }
    return true;
}

// The server frozen while this lives: let go however the test leaves, so that no assertion can
// leave it stopped.
class FrozenServer {
public:
    explicit FrozenServer(qint64 pid) : m_pid(pid)
    {
        m_signalled = pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0;
        QElapsedTimer t;
        t.start();
        while (m_signalled && !allThreadsStopped(pid) && t.elapsed() < 30000)
            QThread::msleep(2);
    }
    ~FrozenServer() { letGo(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    bool frozen() const { return m_signalled && allThreadsStopped(m_pid); }
    void letGo()
    {
        if (m_signalled)
            ::kill(pid_t(m_pid), SIGCONT);
        m_signalled = false;
    }

private:
    qint64 m_pid;
    bool m_signalled = false;
};

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The table text of a GetHotTable answer.
QString hotText(const QByteArray& answer)
{
    return QJsonDocument::fromJson(answer).object().value(QStringLiteral("value")).toString();
}

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

class StalledDatabaseTest : public TableHostTest {
protected:
    static void SetUpTestSuite() { g_server = std::make_unique<PrivateMariaDb>(); }
    static void TearDownTestSuite() { g_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(g_server && g_server->ok()) << "the private MariaDB server did not start";
        m_threadsBefore = threadCount();
        TableHostTest::SetUp();
    }
    void addSettings(QJsonObject& settings) const override
    {
        settings.insert(QStringLiteral("xdbConnectTimeout"), LimitS);
        settings.insert(QStringLiteral("xdbReadTimeout"), LimitS);
        settings.insert(QStringLiteral("xdbWriteTimeout"), LimitS);
    }

    // One call straight to the host, timed.
    struct Timed {
        HttpResponse response;
        qint64 ms = 0;
    };
    Timed timedPost(const QString& operation, const QJsonObject& args) const
    {
        QElapsedTimer t;
        t.start();
        Timed r {post(operation, args), 0};
        r.ms = t.elapsed();
        return r;
    }
    Timed timedGet(const QString& path) const
    {
        HttpRequest r;
        r.url = base() + path;
        r.inactivityTimeoutMs = 20000;
        QElapsedTimer t;
        t.start();
        Timed a {httpTransfer(r), 0};
        a.ms = t.elapsed();
        return a;
    }
    // The hot table's rows, waited for (the reader's first pass).
    QString hotRows(const QString& table)
    {
        for (int i = 0; i < 200; ++i) {
            const Timed t = timedGet(QStringLiteral("/DBService/GetHotTable?atable=") + table);
            if (hotText(t.response.body).startsWith(QStringLiteral("[{")))
                return QString::fromUtf8(t.response.body);
            QThread::msleep(100);
        }
        return QString();
    }

    int m_threadsBefore = 0;
};

const QJsonObject usersRead {{"atable", "USERS"}, {"asql", ""}};
const QByteArray failedAnswer = R"({"value":"query failed"})";

TEST_F(StalledDatabaseTest, CallsEndWithinTheirLimitAndOthersKeepAnswering)
{
    // Reads quick enough to run on the host's own thread, were they not reads of the database: a
    // stalled one there would hold every other request.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(timedPost(QStringLiteral("GetTable"), usersRead).response.body, R"({"value":"OK 3 records"})");
    const QString rows = hotRows(QStringLiteral("USERS"));
    ASSERT_FALSE(rows.isEmpty());

    {
        FrozenServer frozen(g_server->serverPid());
        ASSERT_TRUE(frozen.frozen());
        const qint64 limitMs = LimitS * 1000 + 1000;

        struct Case {
            const char* name;
            QString operation;
            QJsonObject args;
            QByteArray answer;
        };
        const std::vector<Case> cases = {
            {"a read", "GetTable", usersRead, failedAnswer},
            {"a read with a filter", "GetTable", {{"atable", "USERS"}, {"asql", "ID = 2"}}, failedAnswer},
            {"a write",
             "UpdateTableRF",
             {{"atable", "USERS"}, {"aKF", "ID"}, {"aRF", "ID"}, {"aJO", json({{"ID", 2}, {"firstname", "Jo"}})}},
             R"({"value":null})"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Timed t = timedPost(c.operation, c.args);
            EXPECT_EQ(t.response.status, 200);
            EXPECT_EQ(t.response.body, c.answer);
            EXPECT_LT(t.ms, limitMs);
        }
        // The hot table answers from the reader's last rows.
        const Timed hot = timedGet(QStringLiteral("/DBService/GetHotTable?atable=USERS"));
        EXPECT_EQ(QString::fromUtf8(hot.response.body), rows);
        EXPECT_LT(hot.ms, 1000);

        // Many calls waiting on the database hold no thread that others need.
        std::vector<std::future<Timed>> waiting;
        for (int i = 0; i < 40; ++i)
            waiting.push_back(
                std::async(std::launch::async, [this] { return timedPost(QStringLiteral("GetTable"), usersRead); }));
        QThread::msleep(300);
        struct Quick {
            const char* name;
            QString path;
        };
        const std::vector<Quick> quick = {
            {"Sum", "/DBService/Sum?A=1&B=2"},
            {"HasWS", "/DBService/HasWS"},
            {"WSConnectInfo", "/DBService/WSConnectInfo"},
            {"the API page", "/SwaggerUI"},
            {"the API document", "/openapi.json"},
        };
        for (const Quick& q : quick) {
            SCOPED_TRACE(q.name);
            const Timed t = timedGet(q.path);
            EXPECT_LT(t.response.status, 300) << t.response.body.toStdString();
            EXPECT_LT(t.ms, 1000);
        }
        const Timed echo = timedPost(QStringLiteral("EchoString"), {{"Value", "still here"}});
        EXPECT_EQ(echo.response.body, R"({"value":"still here"})");
        EXPECT_LT(echo.ms, 1000);
        for (auto& w : waiting) {
            const Timed t = w.get();
            EXPECT_EQ(t.response.body, failedAnswer);
            // Made a connection (its limit) or waited on the one it had (its limit), not both.
            EXPECT_LT(t.ms, limitMs + 300);
        }
    }

    // Let go: the connections that timed out are made again, and the next call succeeds.
    EXPECT_EQ(timedPost(QStringLiteral("GetTable"), usersRead).response.body, R"({"value":"OK 3 records"})");
    const Timed written =
        timedPost(QStringLiteral("UpdateTableRF"),
                  {{"atable", "USERS"}, {"aKF", "ID"}, {"aRF", "ID"}, {"aJO", json({{"ID", 2}, {"firstname", "Jo"}})}});
    EXPECT_EQ(written.response.body, R"({"value":2})");
    EXPECT_EQ(db->value(QStringLiteral("SELECT firstname FROM USERS WHERE ID = 2")), QStringLiteral("Jo"));
    // The reader reads again: the change shows in its table.
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = hotText(timedGet(QStringLiteral("/DBService/GetHotTable?atable=USERS")).response.body)
                   .contains(QStringLiteral("\"Jo\""));
        if (!seen)
            QThread::msleep(100);
    }
    EXPECT_TRUE(seen);

    // The reader said once that its passes failed, however many failed.
    int readerErrors = 0;
    for (const LogCall& call : log.calls())
        readerErrors += call.call == QStringLiteral("error") &&
            call.value.toString().contains(QStringLiteral("the last rows stay"));
    EXPECT_EQ(readerErrors, 1);
}

// Few places on the database, so that calls queue for them while it stalls.
class QueuedStalledDatabaseTest : public StalledDatabaseTest {
protected:
    void addSettings(QJsonObject& settings) const override
    {
        StalledDatabaseTest::addSettings(settings);
        settings.insert(QStringLiteral("maxDatabaseCalls"), 2);
    }
};

TEST_F(QueuedStalledDatabaseTest, CallsQueuedBehindAStalledDatabaseEndWithinTheReadLimit)
{
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(timedPost(QStringLiteral("GetTable"), usersRead).response.body, R"({"value":"OK 3 records"})");
    const QString before = dump();
    {
        FrozenServer frozen(g_server->serverPid());
        ASSERT_TRUE(frozen.frozen());
        const qint64 limitMs = LimitS * 1000 + 1000;
        // Reads and writes, five times as many as there are places: most wait in the queue.
        std::vector<std::future<Timed>> waiting;
        for (int i = 0; i < 10; ++i)
            waiting.push_back(std::async(std::launch::async, [this, i] {
                if (i % 2 == 0)
                    return timedPost(QStringLiteral("GetTable"), usersRead);
                return timedPost(QStringLiteral("UpdateTableRF"),
                                 {{"atable", "USERS"},
                                  {"aKF", "ID"},
                                  {"aRF", "ID"},
                                  {"aJO", json({{"ID", 3}, {"firstname", QStringLiteral("Queued %1").arg(i)}})}});
            }));
        QThread::msleep(300);
        const Timed sum = timedGet(QStringLiteral("/DBService/Sum?A=1&B=2"));
        EXPECT_EQ(sum.response.body, R"({"value":3})");
        EXPECT_LT(sum.ms, 1000);
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            SCOPED_TRACE(i);
            const Timed t = waiting[i].get();
            EXPECT_EQ(t.response.body, i % 2 == 0 ? failedAnswer : QByteArray(R"({"value":null})"));
            EXPECT_LT(t.ms, limitMs + 300);
        }
    }
    // Nothing was written, and the database is used again once it answers.
    EXPECT_EQ(timedPost(QStringLiteral("GetTable"), usersRead).response.body, R"({"value":"OK 3 records"})");
    EXPECT_EQ(dump(), before);
}

TEST_F(StalledDatabaseTest, HostStopsPromptlyWhileTheDatabaseIsFrozen)
{
    ASSERT_FALSE(hotRows(QStringLiteral("USERS")).isEmpty());
    ASSERT_EQ(timedPost(QStringLiteral("GetTable"), usersRead).response.body, R"({"value":"OK 3 records"})");
    FrozenServer frozen(g_server->serverPid());
    ASSERT_TRUE(frozen.frozen());
    std::vector<std::future<Timed>> waiting;
    for (int i = 0; i < 8; ++i)
        waiting.push_back(
            std::async(std::launch::async, [this] { return timedPost(QStringLiteral("GetTable"), usersRead); }));
    // Calls on the database and a reader's pass waiting on it when the host is asked to stop.
    QThread::msleep(1200);
    QElapsedTimer t;
    t.start();
    client.reset();
    host.reset();
    cfg.reset();
    const qint64 stopMs = t.elapsed();
    EXPECT_LT(stopMs, 2 * LimitS * 1000 + 1000);
    for (auto& w : waiting)
        w.get();
    frozen.letGo();
    // Every thread the host and the reader started is gone (a thread ending takes a moment).
    int threads = threadCount();
    for (int i = 0; i < 100 && threads > m_threadsBefore; ++i) {
        QThread::msleep(50);
        threads = threadCount();
    }
    EXPECT_LE(threads, m_threadsBefore);
}

} // namespace
