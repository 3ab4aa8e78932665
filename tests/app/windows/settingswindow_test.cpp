// The settings window offscreen over the program's amplifier settings, with the main window
// driving the amplifier simulator (tools/zvsim) on loopback: values edited in the inspector as a
// user edits them, Cancel and closing by the title bar putting the file's values back, OK
// writing the file in its fixed member order and connecting the link to the amplifier the new
// address names, and a port that is no port refused with a notice.
#include "amplifier/tzv.h"
#include "amplifier/tzvcfg.h"
#include "app/windows/tcfgform.h"
#include "app/windows/tmf.h"
#include "app/windows/windowlinks.h"
#include "ui/controls/svgsymbol.h"
#include "ui/controls/txbutton.h"
#include "app/zelvoapplication.h"
#include "core/persistence/xj.h"
#include "logging/frontend/notice.h"
#include "tests/support/peers/zvsimprocess.h"
#include "tests/support/pictures.h"
#include "tests/support/refusingport.h"
#include "tests/support/smallfs.h"
#include "tests/support/testhome.h"
#include "ui/inspector/txix.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

QCoreApplication* zelvoMakeTestApplication(int& argc, char** argv)
{
    return new ZelvoApplication(argc, argv);
}

namespace {

const QByteArray kStateQuery = "-v.?\r-i.?\r-m.?\r-p.?\r-p.?\r";

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ZvSimProcess::program().isEmpty())
            GTEST_SKIP() << "ZELVO_TOOLS_DIR is not set";
        initJsonFacade();
        setNoticeHandler([this](const QString& text) { notices << text; });
        tZV::defaultReplyTimeoutMs = kRoomyReplyMs;
        ASSERT_TRUE(sim.start({"--power", "1", "--volume", "30"})) << sim.errorString().toStdString();
        writeSettings(QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1}").arg(sim.port()).toUtf8());
    }
    void TearDown() override
    {
        destroyCFGForm();
        destroyMF();
        destroyZV();
        destroyCfg();
        setNoticeHandler({});
        tZV::defaultReplyTimeoutMs = tZV::kReplyTimeoutMs;
    }

    QString settingsFile() const { return home.file(QStringLiteral("CFG/(tZVCFG).json")); }
    void writeSettings(const QByteArray& text)
    {
        QDir().mkpath(home.file(QStringLiteral("CFG")));
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // The program's windows: the main window shown and talking to the simulator, then the
    // settings window opened by its button.
    void openSettings()
    {
        createMF();
        MF()->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.recorded() == kStateQuery; }, 5000))
            << sim.recorded().toStdString();
        createCFGForm();
        CFGForm()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(CFGForm()));
        ASSERT_NE(CFGForm()->ix(), nullptr) << "the first show builds the inspector";
    }

    // Types `text` into the value cell of `row` and presses Enter (or leaves the editor open,
    // as a user who goes straight for a button does).
    void edit(const QString& row, const QString& text, bool enter = true)
    {
        txix* ix = CFGForm()->ix();
        txixNode* n = ix->tree().findRow(row);
        ASSERT_NE(n, nullptr) << row.toStdString();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ix->Editor = nullptr;
        // The inspector opens no editor on a second click of the row it has just edited: the
        // user clicks elsewhere first.
        ix->setCurrentIndex(QModelIndex());
        QTest::mouseClick(ix->viewport(), Qt::LeftButton, {}, ix->visualRect(ix->items().indexOf(n, 1)).center());
        QApplication::processEvents();
        auto* editor = qobject_cast<QLineEdit*>(ix->Editor.data());
        ASSERT_NE(editor, nullptr) << "no editor on " << row.toStdString();
        editor->selectAll();
        QTest::keyClicks(editor, text);
        if (enter)
            QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
    }
    QString shownValue(const QString& row) { return CFGForm()->ix()->tree().findRow(row)->textAt(1); }

    TestHome home;
    ZvSimProcess sim;
    QStringList notices;
};

} // namespace

TEST_F(SettingsWindowTest, TheInspectorShowsTheLinkSettingsButNotTheIdentity)
{
    openSettings();
    EXPECT_EQ(CFGForm()->windowTitle(), QStringLiteral("Settings"));
    txix* ix = CFGForm()->ix();
    EXPECT_EQ(ix->getaObject(), cfg()) << "the live settings object";
    EXPECT_EQ(ix->getixType(), txixType::ixEdit);
    for (const char* row : {"host", "port", "EnablePolling", "PollMS", "inputs"})
        EXPECT_NE(ix->tree().findRow(QLatin1String(row)), nullptr) << row;
    for (const char* row : {"AOG", "name"})
        EXPECT_EQ(ix->tree().findRow(QLatin1String(row)), nullptr) << row;
    EXPECT_EQ(shownValue("port"), QString::number(sim.port()));
    QTest::qWait(800);
    const QImage picture = renderWidget(*CFGForm());
    savePicture(picture, QStringLiteral("settings"));
    // The inputs, one long line in the value column, end with "…" inside the window.
    const QRect cell = ix->visualRect(ix->items().indexOf(ix->tree().findRow(QStringLiteral("inputs")), 1));
    const QRect band(ix->viewport()->mapTo(CFGForm(), cell.topLeft()), cell.size());
    EXPECT_LT(rightmostInk(picture, band), picture.width() - 2);
    EXPECT_TRUE(endsWithEllipsis(picture, band));

    // Shown again, it keeps its inspector.
    CFGForm()->bCancelClick();
    CFGForm()->show();
    EXPECT_EQ(CFGForm()->ix(), ix);
    EXPECT_EQ(CFGForm()->shows(), 2);
}

TEST_F(SettingsWindowTest, CancelAndTheTitleBarPutTheStoredPortBack)
{
    openSettings();
    const QByteArray stored = readFile(settingsFile());
    struct Row {
        const char* name;
        std::function<void()> leave;
    };
    const std::vector<Row> rows {
        {"Cancel", [] { QTest::mouseClick(CFGForm()->bCancel, Qt::LeftButton); }},
        {"closed by the title bar", [] { CFGForm()->close(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CFGForm()->show();
        edit(QStringLiteral("port"), QStringLiteral("4711"));
        ASSERT_EQ(cfg()->port, 4711) << "the inspector edits the live settings";
        edit(QStringLiteral("PollMS"), QStringLiteral("250"));
        row.leave();
        EXPECT_FALSE(CFGForm()->isVisible());
        EXPECT_EQ(cfg()->port, sim.port());
        EXPECT_EQ(cfg()->PollMS, 0) << "a member the file leaves out goes back to its default";
        EXPECT_EQ(shownValue("port"), QString::number(sim.port()));
        EXPECT_EQ(readFile(settingsFile()), stored) << "nothing was written";
    }
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();
}

TEST_F(SettingsWindowTest, WithoutASettingsFileCancelKeepsTheEdit)
{
    openSettings();
    ASSERT_TRUE(QFile::remove(settingsFile()));
    edit(QStringLiteral("port"), QStringLiteral("4711"));
    QTest::mouseClick(CFGForm()->bCancel, Qt::LeftButton);
    EXPECT_EQ(cfg()->port, 4711);
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(SettingsWindowTest, OkWritesTheFileAndConnectsToTheNewAmplifier)
{
    ZvSimProcess other;
    ASSERT_TRUE(other.start({"--bind", "127.0.0.2", "--power", "1", "--volume", "64"}))
        << other.errorString().toStdString();
    openSettings();
    ASSERT_EQ(MF()->lbVol->text(), QStringLiteral("30"));
    const QByteArray firstWire = sim.recorded();

    edit(QStringLiteral("host"), QStringLiteral("127.0.0.2"));
    // Still in its editor when OK is clicked: the click takes the typed port along.
    edit(QStringLiteral("port"), QString::number(other.port()), false);
    QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
    EXPECT_FALSE(CFGForm()->isVisible());

    // Every member, in the file's fixed order; the identity is the one the settings carry.
    const QByteArray expected =
        QStringLiteral("{\"AOG\":\"%1\",\"EnablePolling\":false,\"host\":\"127.0.0.2\","
                       "\"inputs\":\"XLR 1\\u000D\\u000AXLR 2\\u000D\\u000AAnalog 1\\u000D\\u000AAnalog 2\\u000D\\u000A"
                       "BNC\\u000D\\u000ACoaxial\\u000D\\u000AOptical 1\\u000D\\u000AOptical 2\\u000D\\u000A"
                       "Optical 3\\u000D\\u000AUSB\\u000D\\u000ANetwork\\u000D\\u000A\","
                       "\"name\":\"\",\"PollMS\":0,\"port\":%2}")
            .arg(cfg()->getAOGS())
            .arg(other.port())
            .toUtf8();
    EXPECT_EQ(readFile(settingsFile()).toStdString(), expected.toStdString());

    // The link now talks to the other amplifier, and the panel and card show it.
    ASSERT_NE(ZV(), nullptr);
    EXPECT_EQ(ZV()->telnet->host(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(ZV()->telnet->port(), int(other.port()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.recorded() == kStateQuery; }, 3000))
        << other.recorded().toStdString();
    EXPECT_EQ(MF()->lbVol->text(), QStringLiteral("64"));
    EXPECT_EQ(MF()->lbDevice->text(), QStringLiteral("Zelvoo Z905 - 127.0.0.2"));
    EXPECT_EQ(sim.recorded(), firstWire) << "the first amplifier is not asked again";
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();

    // OK without a change keeps the connection and reads the state again over it.
    CFGForm()->show();
    tZV* link = ZV();
    QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
    EXPECT_EQ(ZV(), link);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.recorded() == kStateQuery + kStateQuery; }, 3000))
        << other.recorded().toStdString();
}

TEST_F(SettingsWindowTest, APortThatIsNoPortIsRefusedWithANotice)
{
    openSettings();
    const QByteArray stored = readFile(settingsFile());
    tZV* link = ZV();
    for (const char* port : {"0", "65536", "-1"}) {
        SCOPED_TRACE(port);
        notices.clear();
        edit(QStringLiteral("port"), QLatin1String(port));
        ASSERT_EQ(cfg()->port, QByteArray(port).toInt());
        QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
        EXPECT_TRUE(CFGForm()->isVisible()) << "the window stays open for a correction";
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].contains(QLatin1String(port))) << notices[0].toStdString();
        EXPECT_EQ(readFile(settingsFile()), stored);
        EXPECT_EQ(ZV(), link) << "the link is left alone";
    }
    edit(QStringLiteral("port"), QString::number(sim.port()));
    QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
    EXPECT_FALSE(CFGForm()->isVisible());
    EXPECT_EQ(ZV(), link);
}

TEST_F(SettingsWindowTest, AnAmplifierThatCannotBeReachedAfterOkIsANotice)
{
    openSettings();
    edit(QStringLiteral("host"), QStringLiteral("127.0.0.3"));
    QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
    EXPECT_FALSE(CFGForm()->isVisible());
    EXPECT_EQ(ZV(), nullptr) << "no link to the old amplifier is kept";
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Connecting to the amplifier"))) << notices[0].toStdString();
    EXPECT_TRUE(readFile(settingsFile()).contains("\"host\":\"127.0.0.3\"")) << "the saved settings stay saved";
}

// The x of the leftmost text pixel in the band of `row`'s name, across the whole window: the
// name's own first letter while the names are in view.
int nameInkX(const QString& row)
{
    txix* ix = CFGForm()->ix();
    const QRect cell = ix->visualRect(ix->items().indexOf(ix->tree().findRow(row), 0));
    const int top = ix->viewport()->mapTo(CFGForm(), cell.topLeft()).y();
    const QImage img = renderWidget(*CFGForm());
    for (int x = 0; x < img.width(); ++x)
        for (int y = top + 2; y < top + cell.height() - 2; ++y)
            if (qGray(img.pixel(x, y)) < 110)
                return x;
    return -1;
}

TEST_F(SettingsWindowTest, TheNameColumnStaysInViewWhateverTheValuesWidth)
{
    openSettings();
    QTest::qWait(300);
    txix* ix = CFGForm()->ix();
    // Probed on a row the steps never select: a selected row is filled dark from its left edge.
    const int start = nameInkX(QStringLiteral("port"));
    ASSERT_GE(start, 0);
    ASSERT_LT(start, 100) << "the names start near the window's left";
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps {
        {"a click on a value opens its editor",
         [&] {
             QTest::mouseClick(
                 ix->viewport(), Qt::LeftButton, {},
                 ix->visualRect(ix->items().indexOf(ix->tree().findRow(QStringLiteral("host")), 1)).center());
             ASSERT_NE(ix->Editor.data(), nullptr);
         }},
        {"Escape closes the editor",
         [&] {
             if (ix->Editor)
                 QTest::keyClick(ix->Editor.data(), Qt::Key_Escape);
         }},
        {"a click on the long inputs value",
         [&] {
             ix->setCurrentIndex(QModelIndex());
             QTest::mouseClick(
                 ix->viewport(), Qt::LeftButton, {},
                 ix->visualRect(ix->items().indexOf(ix->tree().findRow(QStringLiteral("inputs")), 1)).center());
         }},
        {"Cancel", [] { QTest::mouseClick(CFGForm()->bCancel, Qt::LeftButton); }},
        {"opened again",
         [] {
             CFGForm()->show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(CFGForm()));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        QTest::qWait(300);
        if (!CFGForm()->isVisible())
            continue;
        EXPECT_EQ(ix->horizontalScrollBar()->value(), 0);
        const int right = ix->columnViewportPosition(1) + ix->columnWidth(1);
        EXPECT_LE(right, ix->viewport()->width()) << "the values end inside the view";
        EXPECT_EQ(nameInkX(QStringLiteral("port")), start) << "the names stay where they were";
    }
    savePicture(renderWidget(*CFGForm()), QStringLiteral("settings-after-edits"));
}

TEST_F(SettingsWindowTest, AFailedReconnectionShowsNotAnsweringAndNoneOfTheOldState)
{
    openSettings();
    TMF* mf = MF();
    ASSERT_EQ(mf->lbVol->text(), QStringLiteral("30"));
    ASSERT_EQ(mf->skPower->color(), QColor::fromRgba(TMF::kPowerOn));
    ASSERT_FALSE(mf->lbNotAnswering->isVisible());
    RefusingPort nobody;
    edit(QStringLiteral("port"), QString::number(nobody.port()));
    QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Connecting to the amplifier"))) << notices[0].toStdString();

    EXPECT_FALSE(mf->lbNotAnswering->isHidden()) << "the display says the amplifier does not answer";
    EXPECT_EQ(mf->lbVol->text(), QStringLiteral("--"));
    EXPECT_EQ(mf->lbInput->text(), QStringLiteral("Input"));
    EXPECT_NE(mf->skPower->color(), QColor::fromRgba(TMF::kPowerOn)) << "no power state is known";
    EXPECT_TRUE(mf->mStatus->toPlainText().isEmpty());
    savePicture(renderWidget(*mf), QStringLiteral("panel-after-failed-reconnection"));
}

TEST_F(SettingsWindowTest, TheSettingsButtonOpensTheWindowNotModal)
{
    createMF();
    MF()->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.recorded() == kStateQuery; }, 5000)) << sim.recorded().toStdString();
    createCFGForm();
    linkTopBarWindows();
    ASSERT_NE(MF()->btnSettings, nullptr);
    EXPECT_FALSE(CFGForm()->isVisible());
    QTest::mouseClick(MF()->btnSettings, Qt::LeftButton);
    EXPECT_TRUE(CFGForm()->isVisible());
    EXPECT_FALSE(CFGForm()->isModal());
    ASSERT_NE(CFGForm()->ix(), nullptr);
    EXPECT_EQ(CFGForm()->ix()->getaObject(), cfg());
}

// OK on a full disk (a small file system of the test's own as the base folder) or past a file
// size limit: a notice with the system's reason, the window open with the values as edited, the
// file byte for byte as it was and nothing beside it.
TEST_F(SettingsWindowTest, AFailedSaveIsANoticeAndTheWindowKeepsItsValues)
{
    struct Row {
        const char* name;
        qint64 free; // left on a small file system; -1: the test home and a file size limit
        bool longInputs; // a text larger than the room that is left
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"a full disk", 0, false, "No space left on device"},
        {"4 KiB left on the disk", 4096, true, "No space left on device"},
        {"a file size limit", -1, false, "File too large"},
    };
    const QByteArray stored =
        QStringLiteral("{\"host\":\"127.0.0.1\",\"port\":%1,\"name\":\"Main hall\"}").arg(sim.port()).toUtf8();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmallFileSystem fs;
        QString base = home.path();
        if (row.free >= 0) {
            if (!fs.startForRow(row.name))
                continue;
            base = fs.path();
        }
        qputenv("ZELVO_HOME", base.toUtf8());
        const QString file = base + QStringLiteral("/CFG/(tZVCFG).json");
        ASSERT_TRUE(writeFile(file, stored));
        createCfg();
        ASSERT_EQ(cfg()->getfn(), file);
        createCFGForm();
        CFGForm()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(CFGForm()));
        edit(QStringLiteral("host"), QStringLiteral("127.0.0.9"));
        edit(QStringLiteral("port"), QStringLiteral("4711"));
        if (row.longInputs) {
            cfg()->inputs = QString(4000, u'x');
            CFGForm()->ix()->UpdateValues();
        }
        if (row.free >= 0) {
            ASSERT_TRUE(fs.leaveFree(row.free));
        }
        notices.clear();
        {
            std::optional<FileSizeLimit> limit;
            if (row.free < 0) {
                limit.emplace(64);
                ASSERT_TRUE(limit->set());
            }
            QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
        }
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].startsWith(QLatin1String("The settings were not saved: "))) << notices[0].toStdString();
        EXPECT_TRUE(notices[0].endsWith(QLatin1String(row.reason))) << notices[0].toStdString();
        EXPECT_TRUE(CFGForm()->isVisible()) << "the window stays open";
        EXPECT_EQ(shownValue("host"), QStringLiteral("127.0.0.9"));
        EXPECT_EQ(shownValue("port"), QStringLiteral("4711"));
        EXPECT_EQ(cfg()->host, QStringLiteral("127.0.0.9"));
        EXPECT_EQ(readFile(file), stored) << "the file as it was";
        EXPECT_EQ(QDir(base + QStringLiteral("/CFG")).entryList(QDir::Files | QDir::Hidden),
                  QStringList {QStringLiteral("(tZVCFG).json")});

        // With room again OK saves what the window still holds.
        if (row.free >= 0) {
            ASSERT_TRUE(QFile::remove(fs.file(QStringLiteral("filler"))));
        }
        QTest::mouseClick(CFGForm()->bOK, Qt::LeftButton);
        EXPECT_FALSE(CFGForm()->isVisible());
        EXPECT_TRUE(readFile(file).contains("\"host\":\"127.0.0.9\"")) << readFile(file).toStdString();
        destroyCFGForm();
        destroyZV();
        destroyCfg();
        qputenv("ZELVO_HOME", home.path().toUtf8());
    }
}
