/*
 * Checks that a service's JSON settings file, read when the host starts, decides whether the
 * hosted echo service runs. It also checks that the settings are found again by service name or by
 * service object. The fixture records the log, makes a settings object with one extra reflected
 * field, and makes a host on port 0 that serves the echo contract through a factory that counts
 * what it makes. Each case writes or removes the file at cfg->fileName(), starts the host, and
 * checks the flags, the field, the log and the status of one HTTP call.
 */
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/host/server/txdataservicecfg.h"
#include "services/host/server/txdserver.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

namespace {
// A service's settings with one of its own beside the flags.
class tEchoServiceCFG : public txDataServiceCFG {
    ZR_OBJECT(tEchoServiceCFG, txDataServiceCFG)
public:
    // The rows expect 7 whenever the file does not take effect: the disabled file also sets limit
    // 3, yet the row still expects 7.
    int limit = 7;
};

// Counts echo services constructed by the host's factory; reset per row so a row expecting 503 can
// prove none was made.
std::atomic<int> made {0};

class tEchoService : public txInterfacedObject {
    ZR_OBJECT(tEchoService, txInterfacedObject)
public:
    tEchoService() { ++made; }
};
} // namespace

ZR_REGISTER(tEchoServiceCFG, "x.test")
{
    // Binds the JSON key "limit" to the field, so the file's "limit":3 reaches it only through
    // this registration.
    c.prop("limit", &tEchoServiceCFG::limit);
}
ZR_REGISTER(tEchoService, "x.test")
{}

namespace {
// Defines no operations of its own, so the only routes are those inherited from iXServiceContract,
// such as HasWS.
const ServiceContract& echoContract()
{
    static const ServiceContract c {QStringLiteral("IEchoService"),
                                    QStringLiteral("{5C0A3E52-7E0B-4F0E-A1D2-6B1E2F9A0C33}"),
                                    &iXServiceContract(),
                                    {}};
    return c;
}

class ServiceCfgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old = logProvider();
        setLogProvider(&log);
        made = 0;
        cfg.reset(newObject<tEchoServiceCFG>());
        cfg->name = QStringLiteral("echoservice"); // the lookup ignores case
        host.reset(newObject<tXDServer>());
        // Port 0 lets the system pick a free port; call() reads the bound one back from
        // listeningPort().
        host->port = 0;
        host->addService(echoContract(), [] { return std::unique_ptr<txInterfacedObject>(newObject<tEchoService>()); });
    }
    void TearDown() override
    {
        // The host is reset before the settings, and the previous log provider is put back last so
        // later tests do not log into this fixture.
        host.reset();
        cfg.reset();
        setLogProvider(m_old);
    }
    int call()
    {
        HttpRequest r;
        // HasWS comes from the base contract, so the answer's status alone shows whether the echo
        // service is served (200) or refused (503).
        r.url = QStringLiteral("http://127.0.0.1:%1/EchoService/HasWS").arg(host->listeningPort());
        return httpTransfer(r).status;
    }
    bool logged(const QString& name) const
    {
        // Matches an entry either by its name or, for an unnamed entry, by its text value.
        for (const LogCall& c : log.calls())
            if (c.name == name || (!c.named && c.value.toString() == name))
                return true;
        return false;
    }

    TestHome home;
    RecordingLog log;
    std::unique_ptr<tEchoServiceCFG> cfg;
    std::unique_ptr<tXDServer> host;

private:
    TLogProvider* m_old = nullptr;
};

TEST_F(ServiceCfgTest, TheFileDecidesWhetherTheServiceRuns)
{
    struct Row {
        const char* name;
        QByteArray file; // empty: no file
        bool started;
        int status;
        int limit;
    };
    const std::vector<Row> rows {
        {"only Enabled true: started, then read whole", R"({"Enabled":true})", true, 200, 7},
        {"enabled with a setting of its own", R"({"enabled":true,"limit":3,"ServiceURL":"http://127.0.0.1:1/"})", true,
         200, 3},
        {"disabled: read, not started, 503", R"({"enabled":false,"limit":3})", false, 503, 7},
        {"no file: defaults, 503", {}, false, 503, 7},
        {"not JSON: defaults, 503", "enabled", false, 503, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // cfg and host are reused across rows, so every flag the previous start changed is cleared
        // and the file is removed before the next row writes its own.
        cfg->enabled = false;
        // Clearing initDOne lets this start initialize again; the second test shows a second start
        // otherwise logs "already initialized".
        cfg->initDOne = false;
        cfg->limit = 7;
        QFile::remove(cfg->fileName());
        if (!row.file.isEmpty()) {
            QFile f(cfg->fileName());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(row.file);
        }
        log.clear();
        made = 0;
        ASSERT_TRUE(host->start());
        EXPECT_EQ(cfg->initDOne, row.started);
        EXPECT_EQ(cfg->limit, row.limit);
        // Every row expects an empty URL, including the one whose file carries a ServiceURL.
        EXPECT_EQ(cfg->getServiceURL(), QString());
        EXPECT_EQ(call(), row.status);
        // A service that is off is never made.
        EXPECT_EQ(made.load(), row.status == 200 ? 1 : 0);
        // "Loaded" is expected only for a file that parses as JSON, enabled or not: the missing
        // file and the text "enabled" log nothing.
        EXPECT_EQ(logged(QStringLiteral("Loaded echoservice")), !row.file.isEmpty() && row.file != "enabled");
        // Deactivating the host here lets the next row's start() run its start-up again.
        host->setActive(false);
    }
}

TEST_F(ServiceCfgTest, StartedOnceAndFoundByNameOrObject)
{
    QFile f(cfg->fileName());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"enabled":true})");
    f.close();
    // The file is named after the settings class and kept in a CFG folder.
    EXPECT_TRUE(cfg->fileName().endsWith(QStringLiteral("/CFG/tEchoServiceCFG.json")));
    ASSERT_TRUE(host->start());
    host->setActive(false);
    log.clear();
    ASSERT_TRUE(host->start());
    EXPECT_TRUE(logged(QStringLiteral("echoservice already initialized")));
    std::unique_ptr<tEchoService> svc(newObject<tEchoService>());
    EXPECT_EQ(FindServiceCFG(svc.get()), cfg.get());
    EXPECT_EQ(FindServiceCFG(QStringLiteral("EchoService")), cfg.get());
    EXPECT_EQ(FindServiceCFG(QStringLiteral("Other")), nullptr);
    EXPECT_EQ(FindServiceCFG(static_cast<const TObject*>(nullptr)), nullptr);
}
} // namespace
