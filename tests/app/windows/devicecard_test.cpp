// The main window's top bar against the table-service fixture (tools/webfixture, Plexo tables of
// our own) and an amplifier simulator: the device card's three Plexo states with the device
// button's colours, the card's width over repeated refits, the buttons announcing their clicks,
// and DarkenColor's rounding and clamping. The file and icon services refuse, so the window
// draws the program's own pictures.
#include "tests/app/plexo/plexofixture.h"

#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "app/plexo/plexorecords.h"
#include "app/plexo/tcdeviceman.h"
#include "app/plexo/tcuserman.h"
#include "app/tservicescfg.h"
#include "app/update/txappupdateui.h"
#include "app/windows/darkencolor.h"
#include "app/windows/tmf.h"
#include "core/persistence/xj.h"
#include "logging/frontend/notice.h"
#include "services/client/icons/txicons.h"
#include "services/client/icons/xpi.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/refusingport.h"
#include "ui/controls/txbutton.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QtCore/qtestsupport_core.h>

#include <memory>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    // Widgets need a QApplication, not just a QCoreApplication.
    return new QApplication(argc, argv);
}

namespace {

QJsonArray cardUsers()
{
    return {QJsonArray {1, "9001", 10, "anna@acme.test", kAnnaPin, "", "Anna", "Adler", 1}};
}

QJsonArray cardCustomers()
{
    return {QJsonArray {10, "9110", 1, 1, "Acme", "Ann", "1 Road", "XX", "1000", "acme.test"}};
}

// The amplifier (its Plexo identity is its host, "127.0.0.1") as device 101, and another one.
QJsonArray cardDevices(bool withAmplifier)
{
    // Device 102 is always present; device 101, whose last column is the amplifier's host, is
    // added only when the amplifier should be in the table.
    QJsonArray a {QJsonArray {102, "9302", 10, 1, 0, "", "", "Other amp", 0, "", QJsonValue(), "127.0.0.2"}};
    if (withAmplifier)
        a.append(QJsonArray {101, "9301", 10, 1, 0, "", "", "Living room", 0, "127.0.0.1", QJsonValue(), "127.0.0.1"});
    return a;
}

QJsonArray cardLinks(bool amplifierOwned)
{
    // Link 1 always ties user 1 to device 102. The link to device 101 is added only when the
    // amplifier should be owned, so no row links to a device that is absent.
    QJsonArray a {QJsonArray {1, "9201", 1, 102}};
    if (amplifierOwned)
        a.append(QJsonArray {2, "9202", 1, 101});
    return a;
}

void click(QWidget* w)
{
    // Press and release go straight to the widget's centre through sendEvent, which delivers them
    // at once without running the event loop.
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

} // namespace

class DeviceCardTest : public ServiceFixtureTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP here skips the test body, but TearDown still runs, so it must cope with a
        // window that was never made.
        ServiceFixtureTest::SetUp();
        if (ZvSimProcess::program().isEmpty())
            GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
        initJsonFacade();
        // Every notice is collected; the tests expect none and print them when a wait fails.
        setNoticeHandler([this](const QString& text) { notices << text; });
        // The reply timeout is widened for the simulator and put back to tZV::kReplyTimeoutMs in
        // TearDown.
        tZV::defaultReplyTimeoutMs = kRoomyReplyMs;
        ASSERT_TRUE(sim.start({"--power", "1", "--volume", "30"})) << sim.errorString().toStdString();
        // The amplifier settings point at the simulator's port, so the window reads a live status
        // from it.
        ASSERT_TRUE(home.writeSetting(QStringLiteral("(tZVCFG).json"),
                                      QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sim.port()).toUtf8()));
        // The tables from the fixture; the file and icon services refuse at once.
        const QString nobody = QStringLiteral("https://127.0.0.1:%1").arg(refusing.port());
        // Only the table service reaches the fixture. File, icon and DNS requests go to a port
        // that refuses at once, so none of them waits for a timeout.
        const QJsonObject services {{QStringLiteral("tableService"), fixture().httpsBase()},
                                    {QStringLiteral("fileService"), nobody + QStringLiteral("/api")},
                                    {QStringLiteral("iconBase"), nobody + QStringLiteral("/icons/")},
                                    {QStringLiteral("dnsService"), nobody + QStringLiteral("/api")},
                                    {QStringLiteral("caFile"), fixture().caFile()}};
        ASSERT_TRUE(home.writeSetting(QStringLiteral("(tServicesCFG).json"),
                                      QJsonDocument(services).toJson(QJsonDocument::Compact)));
        // The services file just written is applied here, before any window is made.
        applyServicesCfg();
    }

    void TearDown() override
    {
        // The window goes first: it owns the managers, and the checks after it confirm they were
        // freed before the amplifier and settings are torn down.
        window.reset();
        EXPECT_EQ(UserMan, nullptr) << "the window frees the managers it made";
        EXPECT_EQ(DeviceMan, nullptr);
        EXPECT_EQ(AUI(), nullptr);
        destroyZV();
        destroyCfg();
        destroyServicesCfg();
        // These globals outlive the test, so they are put back to their defaults for whatever runs
        // next.
        setFrameworkServiceURI(QString::fromLatin1(tServicesCFG::kDefaultFileService));
        setXpiBase(QString::fromLatin1(tServicesCFG::kDefaultIconBase));
        setIconServerRoot(QString::fromLatin1(tServicesCFG::kDefaultIconRoot));
        setNoticeHandler({});
        tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;
        // No log line may contain the user's PIN.
        for (const QString& line : log.lines())
            EXPECT_FALSE(line.contains(kAnnaPin)) << line.toStdString();
        ServiceFixtureTest::TearDown();
    }

    void loadTables(bool withAmplifier, bool amplifierOwned)
    {
        // The temporary directory is removed when loadTables returns, so the fixture loads the
        // tables before that.
        QTemporaryDir dir;
        ASSERT_TRUE(writeTable(dir.path(), QStringLiteral("USERS"), kUserCols, cardUsers()));
        ASSERT_TRUE(writeTable(dir.path(), QStringLiteral("CUSTOMERS"), kCustomerCols, cardCustomers()));
        ASSERT_TRUE(writeTable(dir.path(), QStringLiteral("LINKUsersDevices"), kLinkCols, cardLinks(amplifierOwned)));
        ASSERT_TRUE(writeTable(dir.path(), QStringLiteral("DEVICES"), kDeviceCols, cardDevices(withAmplifier)));
        ASSERT_TRUE(fixture().load(dir.path()));
    }

    // The window as start-up makes it, shown, once the card has the amplifier's status.
    void showWindow()
    {
        window = std::make_unique<TMF>();
        window->show();
        // Waits up to 8 seconds for a non-empty status, which comes only after the amplifier has
        // answered.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->lbDeviceStatus->text().isEmpty(); }, 8000))
            << notices.join('\n').toStdString();
    }

    TestHome home;
    RefusingPort refusing;
    ZvSimProcess sim;
    std::unique_ptr<TMF> window;
    QStringList notices;
};

TEST_F(DeviceCardTest, TheCardShowsTheAmplifiersPlexoStatus)
{
    struct Row {
        const char* name;
        bool inTable;
        bool owned;
        QString status;
        TAlphaColor icon, hot, down;
    };
    // The hot and down colours are the icon colour scaled by 0.8 and 0.6. For red, 255 becomes 204
    // (0xCC) and 153 (0x99).
    const std::vector<Row> rows {
        {"not in the device table", false, false, "Not in system", 0xFFFF0000, 0xFFCC0000, 0xFF990000},
        {"in the table, no user linked", true, false, "In system, no owner", 0xFFFF0000, 0xFFCC0000, 0xFF990000},
        // Green 128 scaled by 0.8 and 0.6: 102 and 77.
        {"in the table with a linked user", true, true, "Registered, owned", 0xFF008000, 0xFF006600, 0xFF004D00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        loadTables(row.inTable, row.owned);
        showWindow();
        ASSERT_NE(UserMan, nullptr);
        ASSERT_NE(DeviceMan, nullptr);
        EXPECT_EQ(UserMan->getUsers()->Count(), 1) << "the users were read while the window was made";
        // Two devices when the amplifier is in the table; otherwise only device 102.
        EXPECT_EQ(DeviceMan->getdevices()->Count(), row.inTable ? 2 : 1);
        EXPECT_EQ(window->lbDevice->text(), "Zelvoo Z905 - 127.0.0.1");
        EXPECT_EQ(window->lbDeviceKind->text(), "Zelveo");
        EXPECT_EQ(window->lbDeviceStatus->text(), row.status);
        ASSERT_NE(window->btnDevice, nullptr);
        EXPECT_EQ(window->btnDevice->getIconColor(), row.icon);
        EXPECT_EQ(window->btnDevice->IconHotColor, row.hot);
        EXPECT_EQ(window->btnDevice->IconDownColor, row.down);
        if (row.inTable) {
            ASSERT_NE(window->PlexoDevice(), nullptr);
            EXPECT_EQ(window->PlexoDevice()->ID, 101);
        } else {
            EXPECT_EQ(window->PlexoDevice(), nullptr);
        }
        EXPECT_TRUE(log.has(QStringLiteral("Plexo status = ") + row.status)) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
        // Each row builds a fresh window on the tables it has just loaded.
        window.reset();
    }
}

TEST_F(DeviceCardTest, TheCardKeepsItsWidthOverRepeatedRefitsAndFollowsItsLabels)
{
    loadTables(true, true);
    showWindow();
    QFrame* card = window->rDevice;
    txButton* button = window->btnDevice;
    // The width after the first fit is the reference every later refit must reproduce.
    const int width = card->width();
    // QRect::right() is inclusive, so right() + 1 is the first pixel past each label.
    const auto labelsRight = [&] {
        int r = 0;
        for (QLabel* l : {window->lbDevice, window->lbDeviceKind, window->lbDeviceStatus})
            r = std::max(r, l->geometry().right() + 1);
        return r;
    };
    // The card is the wider of two fits: all labels plus kCardRightRoom, or the two lower labels
    // plus the button with an inset on each side.
    EXPECT_EQ(width,
              std::max(labelsRight() + TMF::kCardRightRoom,
                       std::max(window->lbDeviceKind->geometry().right(), window->lbDeviceStatus->geometry().right()) +
                           1 + 2 * TMF::kCardButtonInset + button->width()));
    // Refits by every route: directly, a new status, and the amplifier read again (a double
    // click on a label).
    for (int i = 0; i < 5; ++i) {
        window->lbDeviceResize();
        window->SetPlexoDevice(window->PlexoDevice());
    }
    // The double click lands at (4, 4) in the kind label's own coordinates.
    const QPointF at(4, 4);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, window->lbDeviceKind->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->lbDeviceKind, &dbl);
    EXPECT_EQ(card->width(), width);
    // The button's lower right corner is 12 from the card's, clear of the lower lines.
    EXPECT_EQ(button->geometry().right() + 1, width - TMF::kCardButtonInset);
    EXPECT_EQ(button->geometry().bottom() + 1, card->height() - TMF::kCardButtonInset);
    EXPECT_GT(button->x(), window->lbDeviceStatus->geometry().right());
    EXPECT_GT(button->x(), window->lbDeviceKind->geometry().right());

    // A longer status widens the card; the shorter one brings it back exactly.
    window->SetPlexoDevice(nullptr);
    window->lbDeviceStatus->setText(QStringLiteral("A much longer status line than any of the three"));
    window->lbDeviceStatus->adjustSize();
    EXPECT_GT(card->width(), width);
    window->SetPlexoDevice(DeviceMan->GetDevice(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(card->width(), width);
}

TEST_F(DeviceCardTest, TheTopBarButtonsAnnounceTheirClicks)
{
    loadTables(false, false);
    showWindow();
    int settings = 0, device = 0, signIn = 0;
    // Each signal bumps its own counter, so each button must emit exactly its own signal, once.
    QObject::connect(window.get(), &TMF::settingsRequested, [&] { ++settings; });
    QObject::connect(window.get(), &TMF::deviceRegistrationRequested, [&] { ++device; });
    QObject::connect(window.get(), &TMF::signInRequested, [&] { ++signIn; });
    click(window->btnSettings);
    click(window->btnDevice);
    // The sign-in button is pressed through its click method; the other two get synthetic mouse
    // events.
    window->blogin->click();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(signIn, 1);

    // Top right, in a row: update, settings, sign-in; nothing overlaps and all is inside the bar.
    ASSERT_NE(AUI(), nullptr);
    QWidget* update = AUI()->Btn;
    ASSERT_NE(update, nullptr);
    // The bar's own rectangle; inBar maps each widget's origin into ptop coordinates so that the
    // two can be compared.
    const QRect bar = window->ptop->rect();
    const auto inBar = [&](QWidget* w) { return QRect(w->mapTo(window->ptop, QPoint(0, 0)), w->size()); };
    EXPECT_TRUE(bar.contains(inBar(window->btnSettings)));
    EXPECT_TRUE(bar.contains(inBar(window->blogin)));
    EXPECT_LT(inBar(window->btnSettings).right(), inBar(window->blogin).left());
    EXPECT_FALSE(inBar(window->lotb).intersects(inBar(window->rDevice)));
    EXPECT_FALSE(window->blogin->icon().isNull()) << "the blank-user picture, the program's own when Plexo has none";
    // The settings and sign-in buttons must be square.
    EXPECT_EQ(window->btnSettings->width(), window->btnSettings->height());
    EXPECT_EQ(window->blogin->width(), window->blogin->height());
}

TEST(DarkenColor, ScalesTheColourChannelsAndKeepsAlpha)
{
    struct Row {
        const char* name;
        quint32 colour;
        float factor;
        quint32 expected;
    };
    // Colours are ARGB. Each colour channel is scaled and rounded half to even, so 2.5 becomes 2,
    // 3.5 becomes 4, and 255 at 0.5 (127.5) becomes 128. The factor is held within 0 to 1, and
    // alpha is never changed.
    const std::vector<Row> rows {
        {"white at 0.8", 0xFFFFFFFF, 0.8f, 0xFFCCCCCC},
        {"white at 0.6", 0xFFFFFFFF, 0.6f, 0xFF999999},
        {"green 128 at 0.8", 0xFF008000, 0.8f, 0xFF006600},
        {"green 128 at 0.6 rounds 76.8 up", 0xFF008000, 0.6f, 0xFF004D00},
        {"halves round to even", 0x40050705, 0.5f, 0x40020402},
        {"a factor over 1 changes nothing", 0xFF123456, 1.5f, 0xFF123456},
        {"a negative factor gives black with the same alpha", 0x80123456, -1.0f, 0x80000000},
        {"zero alpha stays zero", 0x00FFFFFF, 0.5f, 0x00808080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // On failure, the actual result is printed in hex next to the expected value.
        EXPECT_EQ(DarkenColor(row.colour, row.factor), row.expected) << std::hex << DarkenColor(row.colour, row.factor);
    }
}
