// The service settings: where the table and DNS services are, and the table client's limits,
// read from "CFG/(tServicesCFG).json" and put in force.
#include "app/tservicescfg.h"

#include "app/plexo/plexoread.h"
#include "core/io/httptransfer.h"
#include "core/persistence/xj.h"
#include "services/client/icons/txicons.h"
#include "services/client/base/txdataconnection.h"
#include "services/client/icons/xpi.h"
#include "services/client/table/txdbservice.h"
#include "tests/support/testhome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Each test gets a fresh home; the tear-down then drops the loaded settings and puts each
// process-wide value they can change back to its built-in one (CA file, file service, icon base
// and root, connect and inactivity limits), so no later test sees a host or limit left by a row
// here.
class ServicesCfgTest : public ::testing::Test {
protected:
    void SetUp() override { initJsonFacade(); }
    void TearDown() override
    {
        destroyServicesCfg();
        setHttpCaFile(QString());
        setFrameworkServiceURI(QString::fromLatin1(tServicesCFG::kDefaultFileService));
        setXpiBase(QString::fromLatin1(tServicesCFG::kDefaultIconBase));
        setIconServerRoot(QString::fromLatin1(tServicesCFG::kDefaultIconRoot));
        setServiceConnectLimitMs(2000);
        setTableServiceInactivityLimitMs(DefaultTableInactivityLimitMs);
    }
    TestHome home;
};
} // namespace

TEST_F(ServicesCfgTest, TableAndDnsEndpointsAndTheTableClientsLimits)
{
    // The settings file's text and what it must put in force; rows that name no Plexo keys expect
    // the 250 ms retry and 3000 ms wait.
    struct Row {
        const char* name;
        QByteArray file; // empty: no settings file
        QString table, dns;
        int inactivityMs;
        int plexoRetryMs = 250, plexoWaitMs = 3000;
    };
    const QString table = QString::fromLatin1(tServicesCFG::kDefaultTableService);
    const QString dns = QString::fromLatin1(tServicesCFG::kDefaultDnsService);
    // In the third row tableInactivityLimit 0 still gives 10000 ms, the same as with no file at
    // all.
    const std::vector<Row> rows = {
        {"no file: the built-in values", {}, table, dns, 10000},
        {"every value set",
         R"({"tableService":"https://127.0.0.1:4443/api","dnsService":"https://127.0.0.1:4444/api","tableInactivityLimit":1500})",
         "https://127.0.0.1:4443/api", "https://127.0.0.1:4444/api", 1500},
        {"a limit of 0 falls back to the built-in one", R"({"tableInactivityLimit":0})", table, dns, 10000},
        {"the Plexo managers' retry of an empty table", R"({"plexoRetryMs":100,"plexoEmptyWaitMs":1000})", table, dns,
         10000, 100, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removed first so that a row without a file does not read the file the previous row
        // wrote.
        QFile::remove(home.file(QStringLiteral("CFG/(tServicesCFG).json")));
        if (!row.file.isEmpty()) {
            ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"), row.file));
        }
        // Dropping the settings made by the row before makes applyServicesCfg read this row's
        // file.
        destroyServicesCfg();
        const tServicesCFG& s = applyServicesCfg();
        EXPECT_EQ(s.tableService, row.table);
        EXPECT_EQ(s.dnsService, row.dns);
        // The limits are read back through the process-wide getters rather than the returned
        // object, since applying must put them in force for the clients.
        EXPECT_EQ(tableServiceInactivityLimitMs(), row.inactivityMs);
        EXPECT_EQ(plexoReadLimits().retryMs, row.plexoRetryMs);
        EXPECT_EQ(plexoReadLimits().waitMs, row.plexoWaitMs);
    }
    // The built-in hosts are names of ours, never a loopback or private address.
    for (const char* d : {tServicesCFG::kDefaultTableService, tServicesCFG::kDefaultDnsService})
        EXPECT_TRUE(QString::fromLatin1(d).contains(QLatin1String(".zelvo.example"))) << d;
}
