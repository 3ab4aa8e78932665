// The log module reading vyrn/vyrn.json when it starts: the file's switches reach the loggers,
// those made while the file was read included.
#include "logging/frontend/logcfg.h"
#include "logging/frontend/tlogtest.h"
#include "logging/frontend/vyrnmodule.h"
#include "logging/transport/logconnection.h"
#include "logging/transport/logtransport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {
// Records only each delivered record's class name. The mutex guards the list between deliver() and
// classes(), which can run on different threads.
class KeepingTransport : public TLogTransport {
public:
    QStringList classes() const
    {
        std::lock_guard lock(m_lock);
        return m_classes;
    }

protected:
    void deliver(TLogConnection&, const TLogRecord& r) override
    {
        std::lock_guard lock(m_lock);
        m_classes << r.LogClass;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_classes;
};

// Runs once, before any test: it writes the file into a private home and only then starts the log
// module. The home is kept until the environment's TearDown.
class StartWithFile : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_home = std::make_unique<TestHome>();
        ASSERT_TRUE(writeFile(m_home->file(QStringLiteral("vyrn/vyrn.json")),
                              R"({ "KeepErrors" : true,
                                   "classes" : [ { "OwnerClass" : "tQuiet", "enable" : false },
                                                 { "OwnerClass" : "tLoud", "MaxErrors" : 1 } ] })"));
        // Must follow the write: started first, the module would load no file and every class
        // would keep the defaults.
        initLogging();
    }
    void TearDown() override { m_home.reset(); }

private:
    std::unique_ptr<TestHome> m_home;
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new StartWithFile);
} // namespace

TEST(LogCfgStartup, FileSwitchesTheLoggers)
{
    KeepingTransport transport;
    // Plugged in before any error is logged, and unplugged at the end before the local transport
    // is destroyed.
    setLogTransport(&transport);
    EXPECT_TRUE(oLog().getloaded());
    EXPECT_FALSE(vyrnCFG(QStringLiteral("tQuiet")).getenabled());
    EXPECT_TRUE(vyrnCFG(QStringLiteral("tLoud")).getenabled());
    EXPECT_TRUE(vyrnCFG(QStringLiteral("tOther")).getenabled());
    EXPECT_TRUE(flog()->getenabled());

    vyrnCFG(QStringLiteral("tQuiet")).error(QStringLiteral("not sent"));
    vyrnCFG(QStringLiteral("tLoud")).error(QStringLiteral("first"));
    vyrnCFG(QStringLiteral("tLoud")).error(QStringLiteral("second"));
    vyrnCFG(QStringLiteral("tOther")).error(QStringLiteral("kept by its entry made on demand"));
    setLogTransport(nullptr);

    EXPECT_FALSE(transport.classes().contains(QStringLiteral("tQuiet")));
    // Both tLoud errors are sent, though with MaxErrors 1 only the second one stays in its list.
    EXPECT_EQ(transport.classes().count(QStringLiteral("tLoud")), 2);
    tLogClassCFG* loud = oLog().entries().value(QStringLiteral("tLoud"));
    ASSERT_TRUE(loud);
    // Errors is read under the class entry's listLock, as other threads may be changing it.
    std::lock_guard lock(loud->listLock);
    ASSERT_EQ(loud->Errors.size(), 1);
    EXPECT_TRUE(loud->Errors.first()->Msg.contains(QLatin1String("second")));
    // Three errors count: tLoud's two plus tOther's one. The switched-off tQuiet adds none.
    EXPECT_EQ(oLog().getErrorCount(), 3); // tOther: its entry keeps the table's MaxErrors
}
