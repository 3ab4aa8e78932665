// The main window's amplifier panel against a running amplifier simulator (tools/zvsim) on a
// loopback port: what the panel sends, byte for byte as the simulator recorded it, what it
// shows, its blink cycles with their real timers, and how it keeps working through a refused
// connection, an amplifier that answers late, wrongly or not at all, and a dropped connection.
// The program itself is run once to take its screenshot.
#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "amplifier/tzvstatus.h"
#include "app/plexo/tcdeviceman.h"
#include "app/windows/tmf.h"
#include "app/zelvoapplication.h"
#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "logging/frontend/notice.h"
#include "tests/support/peers/peerprocess.h"
#include "tests/support/recordinglog.h"
#include "tests/support/refusingport.h"
#include "tests/support/testhome.h"
#include "tests/support/peers/zvsimprocess.h"
#include "ui/controls/pictureview.h"
#include "ui/controls/shapewidget.h"
#include "ui/controls/svgsymbol.h"
#include "ui/controls/tximagescaler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    // The program's own: its notice is a window of its own, which must not keep the program
    // alive once the main window is closed.
    return new ZelvoApplication(argc, argv);
}

namespace {

// The state query as the link sends it: volume, input, mute, power, and one more power query
// whose reply is only logged.
const QByteArray kStateQuery = "-v.?\r-i.?\r-m.?\r-p.?\r-p.?\r";
// Past the longest blink cycle (10 x 500 ms) with room for a slow machine.
constexpr int kCycleWaitMs = 9000;

void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at = QPoint(-1, -1))
{
    if (at == QPoint(-1, -1))
        at = w->rect().center();
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button,
                  type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton),
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void press(QWidget* w, Qt::MouseButton b = Qt::LeftButton, QPoint at = QPoint(-1, -1))
{
    mouse(w, QEvent::MouseButtonPress, b, at);
}

void release(QWidget* w, Qt::MouseButton b = Qt::LeftButton, QPoint at = QPoint(-1, -1))
{
    mouse(w, QEvent::MouseButtonRelease, b, at);
}

void click(QWidget* w, QPoint at = QPoint(-1, -1))
{
    press(w, Qt::LeftButton, at);
    release(w, Qt::LeftButton, at);
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ZvSimProcess::program().isEmpty())
            GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
        initJsonFacade();
        setNoticeHandler([this](const QString& text) { notices << text; });
        tZV::defaultReplyTimeoutMs = kRoomyReplyMs;
    }

    void TearDown() override
    {
        window.reset();
        destroyZV();
        destroyCfg();
        setNoticeHandler({});
        tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;
    }

    // Settings that point at `port` on loopback, written before the window loads them.
    void pointAt(quint16 port)
    {
        QDir().mkpath(home.file(QStringLiteral("CFG")));
        QFile f(home.file(QStringLiteral("CFG/(tZVCFG).json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(port).toUtf8());
    }

    void startSim(const QStringList& args)
    {
        ASSERT_TRUE(sim.start(args)) << sim.errorString().toStdString();
        pointAt(sim.port());
    }

    // The window as the program makes it, shown; waits until the first state query is on the
    // wire and answered.
    void showWindow()
    {
        window = std::make_unique<TMF>();
        window->show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return sim.recorded() == kStateQuery && window->lbVol->text() != "--"; }, 5000))
            << sim.recorded().toStdString();
    }

    // Waits until the wire holds `tail` after the first `from` bytes.
    bool waitForWire(qsizetype from, const QByteArray& tail, int ms = kCycleWaitMs)
    {
        return QTest::qWaitFor([&] { return sim.recorded().mid(from) == tail; }, ms);
    }

    static bool shown(const QWidget* w) { return !w->isHidden(); }

    TestHome home;
    ZvSimProcess sim;
    std::unique_ptr<TMF> window;
    QStringList notices;
};

TEST_F(PanelTest, FirstShowReadsTheStateOnceAndShowsIt)
{
    startSim({"--power", "1", "--volume", "42", "--input", "9", "--mute", "0"});
    showWindow();
    QTest::qWait(200);
    EXPECT_EQ(sim.recorded(), kStateQuery) << "nothing but the state query";
    EXPECT_EQ(window->lbVol->text(), "42");
    EXPECT_EQ(window->lbInput->text(), "USB");
    EXPECT_EQ(window->skPower->color().rgba(), TMF::kPowerOn);
    EXPECT_EQ(window->skMute->color().rgba(), TMF::kMuteOff);
    EXPECT_EQ(window->lbDevice->text(), "Zelvoo Z905 - 127.0.0.1");
    EXPECT_EQ(window->lbDeviceKind->text(), "Zelveo");
    ASSERT_EQ(window->inputs->selectedItems().size(), 1);
    EXPECT_EQ(window->inputs->selectedItems().front()->text(), "USB");
    EXPECT_FALSE(shown(window->inputs)) << "the list waits for a click on the input dial";
    ASSERT_NE(window->xScaler(), nullptr) << "the scaler is attached at the first show";
    EXPECT_EQ(window->windowTitle(), "Form4");
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
}

TEST_F(PanelTest, TheHiddenButtonsStayHiddenAndDoWhatTheirNamesSay)
{
    RecordingLog log;
    struct Restore {
        TLogProvider* provider;
        ~Restore() { setLogProvider(provider); }
    } restore {logProvider()};
    setLogProvider(&log);
    startSim({"--power", "1", "--volume", "42"});
    showWindow();
    struct Row {
        const char* name;
        QPushButton* button;
        QString text;
    };
    const std::vector<Row> rows {
        {"Log", window->bLog, "Log"}, {"device", window->bDevice, "device"}, {"Button3", window->Button3, "Button3"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.button, nullptr);
        EXPECT_EQ(row.button->text(), row.text);
        EXPECT_TRUE(row.button->isHidden()) << "never shown to the user";
    }

    // "Button3" reads the state again.
    const qsizetype wire = sim.recorded().size();
    window->Button3->click();
    EXPECT_TRUE(waitForWire(wire, kStateQuery, 5000)) << sim.recorded().mid(wire).toStdString();
    // "Log" logs the Plexo devices: their count first. Without service settings the window
    // made no device manager; an empty one stands in.
    std::unique_ptr<tcDeviceMan> devices;
    if (!DeviceMan) {
        devices.reset(newService<tcDeviceMan>());
        DeviceMan = devices.get();
    }
    log.clear();
    window->bLog->click();
    bool counted = false;
    for (const LogCall& c : log.calls())
        counted = counted || (c.logger == QLatin1String("tcDeviceMan") && c.name == QLatin1String("Devices"));
    EXPECT_TRUE(counted);
    // "device" without a Plexo user registers nothing and reports nothing.
    window->bDevice->click();
    QTest::qWait(100);
    EXPECT_EQ(sim.recorded().size(), wire + kStateQuery.size()) << "nothing sent to the amplifier";
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
    if (devices)
        DeviceMan = nullptr;
}

// StateChanged alone, without a link: labels, colours, the list's selection and which
// controls are shown.
TEST_F(PanelTest, StateChangedShowsTheState)
{
    RefusingPort nobody;
    pointAt(nobody.port());
    window = std::make_unique<TMF>(); // never shown: no connection is tried
    struct Row {
        const char* name;
        bool power;
        bool mute;
        int volume;
        QString input;
        QRgb powerColour;
        QRgb muteColour;
        QString selected; // empty: nothing selected
    };
    const std::vector<Row> rows = {
        {"on, sound on", true, false, 42, "USB", TMF::kPowerOn, TMF::kMuteOff, "USB"},
        {"on, muted", true, true, 0, "Coaxial", TMF::kPowerOn, TMF::kMuteOn, "Coaxial"},
        {"off hides all but the power symbol", false, false, 30, "XLR 1", TMF::kPowerOff, TMF::kMuteOff, "XLR 1"},
        {"input named in another case", true, false, 98, "optical 2", TMF::kPowerOn, TMF::kMuteOff, "Optical 2"},
        {"input without a table entry", true, false, 7, "13", TMF::kPowerOn, TMF::kMuteOff, ""},
    };
    std::unique_ptr<tZVStatus> state(newObject<tZVStatus>());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state->power = row.power;
        state->Mute = row.mute;
        state->MasterVolume = row.volume;
        state->InputDisplay = row.input;
        window->CircleVol->setFill(QColor::fromRgba(TMF::kBlinkGrey));
        window->StateChanged(state.get());
        EXPECT_EQ(window->lbVol->text(), QString::number(row.volume));
        EXPECT_EQ(window->lbInput->text(), row.input);
        EXPECT_FLOAT_EQ(window->setvol(), float(row.volume));
        EXPECT_EQ(window->skPower->color().rgba(), row.powerColour);
        EXPECT_EQ(window->skMute->color().rgba(), row.muteColour);
        EXPECT_EQ(window->CircleVol->fill().rgba(), TMF::kBlack);
        const auto selected = window->inputs->selectedItems();
        EXPECT_EQ(selected.isEmpty() ? QString() : selected.front()->text(), row.selected);
        EXPECT_LE(selected.size(), 1);
        for (QWidget* w : std::initializer_list<QWidget*> {window->CircleInput, window->CircleVol, window->bVolUP,
                                                           window->bVolDown, window->skMute})
            EXPECT_EQ(shown(w), row.power) << w->objectName().toStdString();
        EXPECT_TRUE(shown(window->skPower));
    }
}

struct ClickCase {
    const char* name;
    QStringList simArgs;
    SvgSymbol* TMF::*target;
    QByteArray command;
    QRgb finalColour;
};

class PanelClickTest : public PanelTest, public ::testing::WithParamInterface<ClickCase> {};

// A click sends its command at once; the touched symbol blinks for ten ticks between black
// and grey; on the tenth the state is read and shown.
TEST_P(PanelClickTest, ClickSendsAtOnceAndReadsTheStateAfterTheBlink)
{
    const ClickCase& c = GetParam();
    startSim(c.simArgs);
    showWindow();
    SvgSymbol* target = window.get()->*c.target;
    std::vector<QRgb> blink;
    QObject::connect(window->UpdateTimer, &QTimer::timeout, [&] { blink.push_back(target->color().rgba()); });

    click(target);
    EXPECT_EQ(sim.recorded(), kStateQuery + c.command) << "sent before the click returns";
    EXPECT_EQ(window->FlashSVG, target);
    ASSERT_TRUE(waitForWire(kStateQuery.size(), c.command + kStateQuery)) << sim.recorded().toStdString();

    ASSERT_EQ(blink.size(), 10u) << "the state is read on the tenth tick";
    for (size_t i = 0; i + 1 < blink.size(); ++i)
        EXPECT_EQ(blink[i], i % 2 == 0 ? TMF::kBlack : TMF::kBlinkGrey) << "tick " << i + 1;
    EXPECT_EQ(target->color().rgba(), c.finalColour);
    EXPECT_FALSE(window->UpdateTimer->isActive());
    EXPECT_EQ(window->FlashSVG, nullptr);
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    PowerAndMute, PanelClickTest,
    ::testing::Values(ClickCase {"PowerOn", {"--power", "0"}, &TMF::skPower, "-p.1\r", TMF::kPowerOn},
                      ClickCase {"PowerOff", {"--power", "1"}, &TMF::skPower, "-p.0\r", TMF::kPowerOff},
                      ClickCase {"MuteOn", {"--power", "1", "--mute", "0"}, &TMF::skMute, "-m.1\r", TMF::kMuteOn}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(PanelTest, PowerOnShowsTheHiddenControlsAfterTheCycle)
{
    startSim({"--power", "0"});
    showWindow();
    EXPECT_FALSE(shown(window->CircleVol));
    click(window->skPower);
    ASSERT_TRUE(waitForWire(kStateQuery.size(), "-p.1\r" + kStateQuery));
    for (QWidget* w : std::initializer_list<QWidget*> {window->CircleInput, window->CircleVol, window->bVolUP,
                                                       window->bVolDown, window->skMute})
        EXPECT_TRUE(shown(w)) << w->objectName().toStdString();
}

// Holding volume-up from 90: 91 at once, then one step per tick up to 98 and no further; one
// "-v." with the shown value on release; five blinks of the dial; then the state.
TEST_F(PanelTest, HoldingVolumeUpStepsToTheLimitAndSendsOnceOnRelease)
{
    startSim({"--power", "1", "--volume", "90"});
    showWindow();
    int blinks = 0;
    QObject::connect(window->UpdateVolTimer, &QTimer::timeout, [&] { ++blinks; });

    press(window->bVolUP);
    EXPECT_EQ(window->lbVol->text(), "91") << "the press steps at once";
    EXPECT_EQ(window->VolDir(), 1);
    EXPECT_TRUE(window->VolTimer->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->lbVol->text() == "98"; }, 5000))
        << window->lbVol->text().toStdString();
    QTest::qWait(300); // a few more 40 ms ticks
    EXPECT_EQ(window->lbVol->text(), "98");
    EXPECT_EQ(sim.recorded(), kStateQuery) << "nothing is sent while held";

    release(window->bVolUP);
    EXPECT_EQ(sim.recorded(), kStateQuery + "-v.98\r");
    EXPECT_EQ(window->VolDir(), 0);
    EXPECT_FALSE(window->VolTimer->isActive());
    ASSERT_TRUE(waitForWire(kStateQuery.size(), "-v.98\r" + kStateQuery)) << sim.recorded().toStdString();
    EXPECT_EQ(blinks, 5);
    EXPECT_EQ(window->CircleVol->fill().rgba(), TMF::kBlack);
    EXPECT_EQ(window->lbVol->text(), "98");
}

// The repeat's own arithmetic, tick by tick: held to 0..98, the interval shrinking by 40 ms
// from 400 down to 40.
TEST_F(PanelTest, RepeatTicksStayInRangeAndSpeedUp)
{
    RefusingPort nobody;
    pointAt(nobody.port());
    window = std::make_unique<TMF>();
    struct Row {
        const char* name;
        int from;
        int dir;
        std::vector<int> shown;
    };
    const std::vector<Row> rows = {
        {"up from 90 stops at 98", 90, 1, {91, 92, 93, 94, 95, 96, 97, 98, 98, 98, 98, 98}},
        {"down from 3 stops at 0", 3, -1, {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const std::vector<int> intervals = {360, 320, 280, 240, 200, 160, 120, 80, 40, 40, 40, 40};
    std::unique_ptr<tZVStatus> state(newObject<tZVStatus>());
    state->power = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state->MasterVolume = row.from;
        window->StateChanged(state.get());
        window->StartVolTimer(row.dir);
        for (size_t i = 0; i < row.shown.size(); ++i) {
            window->VolTimerTimer();
            EXPECT_EQ(window->lbVol->text(), QString::number(row.shown[i])) << "tick " << i + 1;
            EXPECT_EQ(window->VolTimer->interval(), intervals[i]) << "tick " << i + 1;
        }
        window->StopVolTimer(true); // cancelled: nothing is sent
        EXPECT_EQ(window->VolDir(), row.dir);
    }
    EXPECT_TRUE(notices.isEmpty()) << "no connection was tried: " << notices.join('\n').toStdString();
}

struct PressCase {
    const char* name;
    int volume;
    bool up;
    Qt::MouseButton button;
    QString shown;
    QByteArray sent;
};

class PanelPressTest : public PanelTest, public ::testing::WithParamInterface<PressCase> {};

// A press steps once whatever the range (only the repeat is held to 0..98); a press with
// another button repeats too; the release sends what is shown.
TEST_P(PanelPressTest, PressStepsOnceAndReleaseSendsTheShownValue)
{
    const PressCase& c = GetParam();
    startSim({"--power", "1", "--volume", QString::number(c.volume)});
    showWindow();
    SvgSymbol* button = c.up ? window->bVolUP : window->bVolDown;
    press(button, c.button);
    EXPECT_EQ(window->lbVol->text(), c.shown);
    EXPECT_TRUE(window->VolTimer->isActive());
    EXPECT_EQ(window->VolTimer->interval(), 400);
    EXPECT_EQ(window->VolDir(), c.up ? 1 : -1);
    release(button, c.button);
    EXPECT_EQ(sim.recorded(), kStateQuery + c.sent);
    EXPECT_TRUE(window->UpdateVolTimer->isActive());
}

INSTANTIATE_TEST_SUITE_P(Volume, PanelPressTest,
                         ::testing::Values(PressCase {"UpAt98Shows99", 98, true, Qt::LeftButton, "99", "-v.99\r"},
                                           PressCase {"DownAt0ShowsMinus1", 0, false, Qt::LeftButton, "-1", "-v.-1\r"},
                                           PressCase {"RightButtonOnDownRepeatsDownwards", 50, false, Qt::RightButton,
                                                      "49", "-v.49\r"}),
                         [](const ::testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

// The input dial opens the list where it was clicked, within the page; choosing "USB" sends
// its table index; the dial blinks ten times and the state is read.
TEST_F(PanelTest, ChoosingAnInputSendsItsIndexAndReadsTheStateAfterTheBlink)
{
    startSim({"--power", "1", "--input", "0"});
    showWindow();
    EXPECT_EQ(window->lbInput->text(), "XLR 1");
    int blinks = 0;
    QObject::connect(window->InfoTimer, &QTimer::timeout, [&] { ++blinks; });

    const QPoint at = window->CircleInput->rect().center();
    click(window->CircleInput, at);
    ASSERT_TRUE(shown(window->inputs));
    EXPECT_EQ(window->inputs->pos(), window->Layout1->mapFromGlobal(window->CircleInput->mapToGlobal(at)));

    QListWidgetItem* usb = window->inputs->findItems("USB", Qt::MatchExactly).value(0);
    ASSERT_NE(usb, nullptr);
    window->inputs->scrollToItem(usb);
    const QPoint itemAt = window->inputs->visualItemRect(usb).center();
    click(window->inputs->viewport(), itemAt);
    EXPECT_FALSE(shown(window->inputs));
    EXPECT_EQ(sim.recorded(), kStateQuery + "-i.9\r");
    ASSERT_TRUE(waitForWire(kStateQuery.size(), "-i.9\r" + kStateQuery)) << sim.recorded().toStdString();
    EXPECT_EQ(blinks, 10);
    EXPECT_EQ(window->lbInput->text(), "USB");
    EXPECT_EQ(window->CircleInput->fill().rgba(), TMF::kBlack);
    EXPECT_EQ(window->inputs->selectedItems().value(0), usb);
}

// Opened near the page's lower right corner, the list stays whole inside the page.
TEST_F(PanelTest, InputListStaysInsideThePage)
{
    RefusingPort nobody;
    pointAt(nobody.port());
    window = std::make_unique<TMF>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 5000)) << "the refused connection is reported";
    window->CircleInputClick(window->Layout1->mapToGlobal(window->Layout1->rect().bottomRight()));
    const QRect list = window->inputs->geometry();
    EXPECT_TRUE(window->Layout1->rect().contains(list)) << list.x() << "," << list.y();
}

// A refused connection at the first show: reported, design texts kept, no link. The next
// action connects first and then goes on.
TEST_F(PanelTest, RefusedConnectionIsReportedAndTheNextActionConnects)
{
    RefusingPort nobody;
    pointAt(nobody.port());
    window = std::make_unique<TMF>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 5000));
    EXPECT_TRUE(notices.front().startsWith("Connecting to the amplifier: ")) << notices.front().toStdString();
    EXPECT_EQ(ZV(), nullptr);
    EXPECT_EQ(window->lbVol->text(), "--");
    EXPECT_EQ(window->lbInput->text(), "Input");

    notices.clear();
    click(window->skPower);
    EXPECT_EQ(notices.size(), 1) << "still refused: said again";
    EXPECT_FALSE(window->UpdateTimer->isActive()) << "nothing was sent, so nothing blinks";

    ASSERT_TRUE(sim.start({"--power", "0", "--volume", "12"})) << sim.errorString().toStdString();
    cfg()->port = sim.port(); // as the settings window would
    click(window->skPower);
    EXPECT_EQ(sim.recorded(), kStateQuery + "-p.1\r") << "connected, read the state, then the command";
    EXPECT_EQ(window->lbVol->text(), "12");
    EXPECT_NE(ZV(), nullptr);
}

// The amplifier answers, but nothing it says is a reply: no state. Reported, the display says
// so, nothing shown changes; the panel works again as soon as the amplifier answers properly.
TEST_F(PanelTest, UnreadableRepliesAreNoStateAndThePanelKeepsWorking)
{
    startSim({"--power", "1", "--volume", "33", "--non-numeric"});
    window = std::make_unique<TMF>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 5000));
    EXPECT_TRUE(notices.front().contains("answered none")) << notices.front().toStdString();
    EXPECT_EQ(window->lbVol->text(), "--");
    EXPECT_TRUE(shown(window->lbNotAnswering));
    ASSERT_NE(ZV(), nullptr) << "the connection itself is fine and kept";

    ASSERT_TRUE(sim.setNonNumeric(false));
    const qsizetype before = sim.recorded().size();
    click(window->skMute);
    EXPECT_EQ(sim.recorded().mid(before), kStateQuery + "-m.1\r") << "the mute state is read before it is turned over";
    EXPECT_FALSE(shown(window->lbNotAnswering));
    ASSERT_TRUE(waitForWire(before, kStateQuery + "-m.1\r" + kStateQuery));
    EXPECT_EQ(window->lbVol->text(), "33");
    EXPECT_EQ(window->skMute->color().rgba(), TMF::kMuteOn);
}

// An amplifier that answers every query 50 ms after its limit: no answer is taken for
// another query's, so the panel never shows it off (the fault was a panel showing "off" whose
// power button could only ever send "on"). A press cannot tell on from off and sends nothing.
// Once the amplifier answers in time, the read shows it on and a press switches it off.
TEST_F(PanelTest, SlowAmplifierIsNeverShownOffAndCanBeSwitchedOff)
{
    tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;
    startSim({"--power", "1", "--volume", "57", "--input", "6", "--delay-ms", "150"});
    window = std::make_unique<TMF>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 5000));
    EXPECT_TRUE(shown(window->lbNotAnswering));
    EXPECT_NE(window->skPower->color().rgba(), TMF::kPowerOff);
    EXPECT_EQ(window->lbInput->text(), "Input");
    EXPECT_EQ(window->lbVol->text(), "--");

    notices.clear();
    click(window->skPower);
    QTest::qWait(300);
    EXPECT_FALSE(sim.recorded().contains("-p.1\r")) << sim.recorded().toStdString();
    EXPECT_FALSE(sim.recorded().contains("-p.0\r")) << sim.recorded().toStdString();
    EXPECT_EQ(sim.state(), "power=1 mute=0 volume=57 input=6");
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices.back().contains("nothing was sent")) << notices.back().toStdString();

    ASSERT_TRUE(sim.setDelay(0));
    QTest::qWait(300); // the last late replies come in
    ASSERT_NE(ZV(), nullptr);
    ZV()->replyTimeoutMs = kRoomyReplyMs;
    const qsizetype before = sim.recorded().size();
    click(window->skPower);
    EXPECT_EQ(sim.recorded().mid(before), kStateQuery + "-p.0\r");
    EXPECT_EQ(sim.state(), "power=0 mute=0 volume=57 input=6");
    EXPECT_EQ(window->lbVol->text(), "57") << "the read on the way is shown";
    ASSERT_TRUE(waitForWire(before, kStateQuery + "-p.0\r" + kStateQuery)) << sim.recorded().toStdString();
    EXPECT_EQ(window->skPower->color().rgba(), TMF::kPowerOff);
    EXPECT_FALSE(shown(window->lbNotAnswering));
}

// A silent amplifier: the display says it does not answer, and no zero is shown as a state.
TEST_F(PanelTest, SilentAmplifierShowsNotAnsweringAndNoZeros)
{
    tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;
    startSim({"--power", "1", "--volume", "42", "--silent"});
    window = std::make_unique<TMF>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 5000));
    EXPECT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.front().contains("answered none")) << notices.front().toStdString();
    EXPECT_TRUE(shown(window->lbNotAnswering));
    EXPECT_EQ(window->lbVol->text(), "--");
    EXPECT_EQ(window->lbInput->text(), "Input");
    EXPECT_EQ(window->skPower->color().rgba(), TMF::kBlinkGrey) << "neither on nor off";
    for (QWidget* w : std::initializer_list<QWidget*> {window->CircleInput, window->CircleVol, window->skMute})
        EXPECT_TRUE(shown(w)) << w->objectName().toStdString() << ": nothing is hidden as if the amplifier were off";
}

// Without a link, a volume step connects, reads the state on the way (which shows the
// amplifier's old volume for a moment) and then sends the value the user stepped to.
TEST_F(PanelTest, VolumeSteppedWithoutALinkSendsTheSteppedValue)
{
    startSim({"--power", "1", "--volume", "41"});
    showWindow();
    destroyZV(); // as after a connection that could not be made
    press(window->bVolUP);
    EXPECT_EQ(window->lbVol->text(), "42");
    release(window->bVolUP);
    EXPECT_EQ(sim.recorded(), kStateQuery + kStateQuery + "-v.42\r");
    EXPECT_EQ(window->lbVol->text(), "42");
    EXPECT_EQ(sim.state(), "power=1 mute=0 volume=42 input=0");
    ASSERT_TRUE(waitForWire(2 * kStateQuery.size(), "-v.42\r" + kStateQuery)) << sim.recorded().toStdString();
    EXPECT_EQ(window->lbVol->text(), "42");

    // With the link there but its connection dropped, the step goes out as it is, no read first.
    ASSERT_GE(sim.drop(), 1);
    QTest::qWait(50);
    const qsizetype before = sim.recorded().size();
    press(window->bVolDown);
    release(window->bVolDown);
    EXPECT_EQ(sim.recorded().mid(before), "-v.41\r");
    EXPECT_EQ(sim.state(), "power=1 mute=0 volume=41 input=0");
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
}

// The amplifier drops the connection while nobody uses it: the next click makes it again and
// its command goes out, without a word to the user.
TEST_F(PanelTest, IdleDropBeforeAClickStillSendsTheClick)
{
    startSim({"--power", "1", "--volume", "20"});
    showWindow();
    ASSERT_GE(sim.drop(), 1);
    QTest::qWait(50);
    click(window->skPower);
    EXPECT_EQ(sim.recorded(), kStateQuery + "-p.0\r");
    EXPECT_EQ(sim.state(), "power=0 mute=0 volume=20 input=0");
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
    ASSERT_TRUE(waitForWire(kStateQuery.size(), "-p.0\r" + kStateQuery)) << sim.recorded().toStdString();
    EXPECT_EQ(window->skPower->color().rgba(), TMF::kPowerOff);
}

// Gone for good: the click makes one attempt, and only that second failure is reported.
TEST_F(PanelTest, AmplifierGoneForGoodIsReportedOnce)
{
    startSim({"--power", "1"});
    showWindow();
    ASSERT_TRUE(sim.stop());
    QTest::qWait(50);
    click(window->skPower);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.front().contains("cannot be reached")) << notices.front().toStdString();
    EXPECT_FALSE(window->UpdateTimer->isActive()) << "nothing was sent, so nothing blinks";
    EXPECT_EQ(window->skPower->color().rgba(), TMF::kPowerOn) << "the last state shown stays";
}

// Closing the main window ends the program's event loop, also while a notice is open (the
// usual case when the amplifier is off at start).
TEST_F(PanelTest, ClosingTheWindowWithANoticeOpenEndsTheEventLoop)
{
    auto* app = qobject_cast<ZelvoApplication*>(qApp);
    ASSERT_NE(app, nullptr);
    setNoticeHandler([this, app](const QString& text) {
        notices << text;
        app->showNotice(text);
    });
    RefusingPort nobody;
    pointAt(nobody.port());
    window = std::make_unique<TMF>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->notice() && app->notice()->isVisible(); }, 5000));

    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the loop was still running 5 s after the close";
    if (app->notice())
        app->notice()->close();
}

// The panel stretches with the window without keeping its aspect ratio: the picture fills the
// page less its margins and every control keeps its place on the artwork.
TEST_F(PanelTest, PanelStretchesWithTheWindowAndComesBackExactly)
{
    RefusingPort nobody;
    pointAt(nobody.port());
    window = std::make_unique<TMF>();
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 5000));
    const txImageScaler* s = window->xScaler();
    ASSERT_NE(s, nullptr);
    const QSize design = TMF::kPanelSize;
    EXPECT_EQ(s->recorded(window->skPower)->bounds, TMF::kPowerPlace);
    EXPECT_EQ(s->recorded(window->CircleVol)->bounds, TMF::kVolumePlace);

    for (const QSize& size : {QSize(1600, 700), QSize(700, 1100), QSize(1020, 736)}) {
        window->resize(size);
        QTest::qWait(20);
        const QRect page = window->Layout1->rect();
        EXPECT_EQ(window->img->geometry(), page.adjusted(25, 25, -25, -25));
        const double fx = double(window->img->width()) / design.width();
        const double fy = double(window->img->height()) / design.height();
        const QRect power = window->skPower->geometry();
        EXPECT_NEAR(power.left(), TMF::kPowerPlace.left() * fx, 1.0);
        EXPECT_NEAR(power.top(), TMF::kPowerPlace.top() * fy, 1.0);
        EXPECT_NEAR(window->Rectangle1->geometry().right() + 1, TMF::kDisplayPlace.right() * fx + fx, 1.0);
    }
    window->img->resize(design);
    EXPECT_EQ(window->skPower->geometry(), TMF::kPowerPlace);
    EXPECT_EQ(window->CircleInput->geometry(), TMF::kInputPlace);
    EXPECT_EQ(window->CircleVol->geometry(), TMF::kVolumePlace);
    EXPECT_EQ(window->skMute->geometry(), TMF::kMutePlace);
    EXPECT_EQ(window->Rectangle1->geometry(), TMF::kDisplayPlace);
    EXPECT_EQ(window->lbVol->font().pixelSize(), 34);
    EXPECT_EQ(window->lbInput->font().pixelSize(), 16);
}

// The program itself, offscreen against the simulator, writes its window once the first
// state is shown: the power symbol in its "on" green, the display black.
TEST(PanelProgram, ScreenshotShowsThePanelAfterTheFirstState)
{
    ZELVO_PROGRAM_OR_SKIP(program);

    TestHome home;
    ZvSimProcess sim;
    ASSERT_TRUE(sim.start({"--power", "1", "--volume", "57", "--input", "5"})) << sim.errorString().toStdString();
    QDir().mkpath(home.file("CFG"));
    QFile cfgFile(home.file("CFG/(tZVCFG).json"));
    ASSERT_TRUE(cfgFile.open(QIODevice::WriteOnly));
    cfgFile.write(QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sim.port()).toUtf8());
    cfgFile.close();
    ASSERT_TRUE(home.writeLoopbackLogHost());
    ASSERT_TRUE(home.writeLoopbackServices());

    const QString shot = home.file("panel.png");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZELVO_HOME", home.path());
    env.insert("ZELVO_SCREENSHOT", shot);
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(5000));
    const bool written = QTest::qWaitFor([&] { return QFileInfo(shot).size() > 0 && QImage(shot).width() > 0; }, 15000);
    p.kill();
    p.waitForFinished(5000);
    ASSERT_TRUE(written) << p.readAllStandardError().toStdString();
    EXPECT_EQ(sim.recorded().left(kStateQuery.size()), kStateQuery);

    const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(1020, 736));
    // The power symbol sits in the panel's left end, in the upper half.
    int green = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
        for (int x = 0; x < image.width() / 8; ++x)
            green += (image.pixel(x, y) & 0xFFFFFF) == (TMF::kPowerOn & 0xFFFFFF);
    EXPECT_GT(green, 50) << "the power symbol is tinted green";
    // The display is a black field across the middle of the window.
    int longestBlack = 0;
    for (int y = 0, run = 0; y < image.height(); ++y) {
        run = (image.pixel(image.width() / 2, y) & 0xFFFFFF) == 0 ? run + 1 : 0;
        longestBlack = std::max(longestBlack, run);
    }
    EXPECT_GE(longestBlack, 80) << "the display is black";
}

} // namespace
