// The real main window with its table-service setting pointing at our own host over the MariaDB
// fixture and its amplifier at the simulator: the device card shows the Plexo status of the
// DEVICES row of the amplifier's address, and no log record carries a PIN.
#include "tests/support/peers/mariadbfixture.h"
#include "tests/app/plexo/plexodbfixture.h"

#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "app/tservicescfg.h"
#include "app/windows/tmf.h"
#include "logging/frontend/notice.h"
#include "services/client/icons/xpi.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/refusingport.h"
#include "core/io/httptransfer.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

// The window under test is a widget, so the test binary's application has to be a QApplication
// rather than a bare core application.
QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

namespace {

class DeviceCardOverDatabaseTest : public PlexoOverDatabaseTest {
protected:
    bool makeManagers() const override { return false; }
    void SetUp() override
    {
        PlexoOverDatabaseTest::SetUp();
        // The settings below use the database fixture's base(), so nothing more is done once its
        // setup has failed fatally.
        if (HasFatalFailure())
            return;
        if (ZvSimProcess::program().isEmpty())
            GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
        initJsonFacade();
        setNoticeHandler([this](const QString& text) { notices << text; });
        // The reply timeout is shared static state: it is raised here and set back to
        // tZV::kReplyTimeoutMs in TearDown so that later tests see the usual value.
        tZV::defaultReplyTimeoutMs = kRoomyReplyMs;
        ASSERT_TRUE(sim.start({"--power", "1", "--volume", "30"})) << sim.errorString().toStdString();
        ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"),
                                      QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sim.port()).toUtf8()));
        // Every service except tableService points at a loopback port that refuses, so the table
        // service over the database is the only peer the window can reach.
        const QString nobody = QStringLiteral("https://127.0.0.1:%1").arg(refusing.port());
        const QJsonObject services {{QStringLiteral("tableService"), base()},
                                    {QStringLiteral("fileService"), nobody + QStringLiteral("/api")},
                                    {QStringLiteral("iconBase"), nobody + QStringLiteral("/icons/")},
                                    {QStringLiteral("dnsService"), nobody + QStringLiteral("/api")}};
        ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"),
                                      QJsonDocument(services).toJson(QJsonDocument::Compact)));
        applyServicesCfg();
    }
    void TearDown() override
    {
        // The window is destroyed first, before the amplifier, the configs and the service
        // endpoints are torn down.
        window.reset();
        destroyZV();
        destroyCfg();
        destroyServicesCfg();
        // These calls put the client endpoints back to their built-in values, so no later test
        // inherits a port that is already closed.
        setFrameworkServiceURI(QString::fromLatin1(tServicesCFG::kDefaultFileService));
        setXpiBase(QString::fromLatin1(tServicesCFG::kDefaultIconBase));
        setIconServerRoot(QString::fromLatin1(tServicesCFG::kDefaultIconRoot));
        setNoticeHandler({});
        tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;
        PlexoOverDatabaseTest::TearDown();
    }
    // Each call builds a fresh window and waits up to 10 s for a non-empty status. It reads the
    // text, then destroys the window, so each result reflects the table as it stands at that
    // moment. On a timeout the EXPECT fails, but the label text, possibly empty, is still
    // returned.
    QString statusShown()
    {
        window = std::make_unique<TMF>();
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->lbDeviceStatus->text().isEmpty(); }, 10000));
        const QString status = window->lbDeviceStatus->text();
        window.reset();
        return status;
    }

    RefusingPort refusing;
    ZvSimProcess sim;
    std::unique_ptr<TMF> window;
    QStringList notices;
};

TEST_F(DeviceCardOverDatabaseTest, TheCardShowsTheStatusOfTheAmplifiersRow)
{
    // The amplifier's Plexo identity is its address: the studio amplifier's row gets it.
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE DEVICES SET mac = '127.0.0.1' WHERE ID = 1")));
    EXPECT_EQ(statusShown(), QStringLiteral("Registered, owned"));
    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM LINKUsersDevices WHERE ID2 = 1")));
    // The window reads the hot table: once its reader has seen the change.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            HttpRequest r;
            r.url = base() + QStringLiteral("/DBService/GetHotTableCount?atable=LINKUsersDevices");
            r.inactivityTimeoutMs = 5000;
            // Polling stops only when the body equals exactly {"value":1}, compared as a whole
            // string. Each request may sit idle for up to 5 s within the 8 s wait.
            return httpTransfer(r).body == R"({"value":1})";
        },
        8000));
    EXPECT_EQ(statusShown(), QStringLiteral("In system, no owner"));
    // The handler installed in SetUp collected every notice. None is expected, and on failure all
    // of them are printed one per line.
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
}

} // namespace
