// The link settings as a file: what a fresh install writes, what a file it finds changes.
#include "amplifier/tzvcfg.h"
#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testhome.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const QStringList kInputs = {"XLR 1",     "XLR 2",     "Analog 1",  "Analog 2", "BNC",    "Coaxial",
                             "Optical 1", "Optical 2", "Optical 3", "USB",      "Network"};

class ZvCfgTest : public ::testing::Test {
protected:
    void SetUp() override { initJsonFacade(); }
    // Each test ends by destroying the global settings object, so the next test starts with cfg()
    // null again, as the check before createCfg expects.
    void TearDown() override { destroyCfg(); }
    // The settings file sits inside this test's own TestHome, so tests never see each other's
    // files.
    QString cfgFile() const { return home.path() + QStringLiteral("/CFG/(tZVCFG).json"); }
    TestHome home;
};

TEST_F(ZvCfgTest, FreshSettingsSaveTheDefaultsAsThisText)
{
    // newObject gives a standalone object owned here, separate from the global one that createCfg
    // and cfg() manage.
    std::unique_ptr<tZVCFG> c(newObject<tZVCFG>());
    c->setAOGS(QStringLiteral("123456"));
    EXPECT_EQ(c->inputList.list, kInputs);
    // ASSERT rather than EXPECT, so the file is only read back when Save reported success.
    ASSERT_TRUE(c->Save());
    // The input table goes into the file as text for people to read; the table itself does not.
    EXPECT_EQ(readFile(cfgFile()).toStdString(),
              "{\"AOG\":\"123456\",\"EnablePolling\":false,\"host\":\"192.168.1.50\","
              "\"inputs\":\"XLR 1\\u000D\\u000AXLR 2\\u000D\\u000AAnalog 1\\u000D\\u000AAnalog 2\\u000D\\u000A"
              "BNC\\u000D\\u000ACoaxial\\u000D\\u000AOptical 1\\u000D\\u000AOptical 2\\u000D\\u000A"
              "Optical 3\\u000D\\u000AUSB\\u000D\\u000ANetwork\\u000D\\u000A\","
              "\"name\":\"\",\"PollMS\":0,\"port\":50001}");
}

TEST_F(ZvCfgTest, CreateCfgLoadsTheFileButNeverTheInputTable)
{
    ASSERT_TRUE(writeFile(cfgFile(),
                          "{\"host\":\"127.0.0.1\",\"port\":4321,\"name\":\"Studio\",\"EnablePolling\":true,"
                          "\"PollMS\":500,\"inputs\":\"Phono\\r\\nTape\\r\\n\"}"));
    // The file is already on disk, yet no settings object exists until createCfg is called.
    EXPECT_EQ(cfg(), nullptr);
    tZVCFG& c = createCfg();
    EXPECT_EQ(cfg(), &c);
    // A second createCfg hands back the same object.
    EXPECT_EQ(&createCfg(), &c) << "one settings object";
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 4321);
    EXPECT_EQ(c.name, "Studio");
    EXPECT_TRUE(c.EnablePolling);
    EXPECT_EQ(c.PollMS, 500);
    // The "inputs" text is taken exactly as the file wrote it, while inputList below keeps the
    // built-in table.
    EXPECT_EQ(c.inputs, "Phono\r\nTape\r\n");
    EXPECT_EQ(c.inputList.list, kInputs);
    // The lookup ignores case, so "optical 3" finds "Optical 3" at index 8.
    EXPECT_EQ(c.inputList.IndexOf(QStringLiteral("optical 3")), 8);
    destroyCfg();
    EXPECT_EQ(cfg(), nullptr);
}

// A text member past its limit makes the whole file refused: nothing of it is applied, and the
// log gives the member's length, never its text.
TEST_F(ZvCfgTest, AFileWithAnOverlongTextIsRefusedWhole)
{
    struct Row {
        const char* name;
        QByteArray host;
        QByteArray name_;
        bool accepted;
    };
    // The host limit lies between these two rows: 253 characters load and 254 are refused.
    const std::vector<Row> rows {
        {"a host name of 253 characters", QByteArray(253, 'h'), "Studio", true},
        {"a host name of 254 characters", QByteArray(254, 'h'), "Studio", false},
        {"a megabyte host name", QByteArray(1024 * 1024, 'h'), "Studio", false},
        {"a name of 257 characters", "127.0.0.1", QByteArray(257, 'n'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(
            writeFile(cfgFile(), "{\"host\":\"" + row.host + "\",\"port\":4321,\"name\":\"" + row.name_ + "\"}"));
        RecordingLog log;
        // The old provider is put back straight after Load, before the local RecordingLog goes out
        // of scope at the end of the iteration.
        TLogProvider* old = logProvider();
        setLogProvider(&log);
        std::unique_ptr<tZVCFG> c(newObject<tZVCFG>());
        const bool loaded = c->Load();
        setLogProvider(old);
        EXPECT_EQ(loaded, row.accepted);
        // A refused file leaves every member at its default, including the name that the file also
        // carried.
        EXPECT_EQ(c->host, row.accepted ? QString::fromLatin1(row.host) : QStringLiteral("192.168.1.50"));
        EXPECT_EQ(c->port, row.accepted ? 4321 : 50001);
        EXPECT_EQ(c->name, row.accepted ? QStringLiteral("Studio") : QString());
        const QStringList errors = log.errors();
        EXPECT_EQ(errors.size(), row.accepted ? 0 : 1) << errors.join(u'\n').toStdString();
        for (const QString& e : errors) {
            EXPECT_TRUE(e.contains(QLatin1String("characters, more than"))) << e.toStdString();
            // A bounded message shows that the megabyte host text was not copied into the log.
            EXPECT_LT(e.size(), 1000);
        }
    }
}

TEST_F(ZvCfgTest, WithoutAFileTheDefaultsStand)
{
    tZVCFG& c = createCfg();
    EXPECT_EQ(c.host, "192.168.1.50");
    EXPECT_EQ(c.port, 50001);
    // The default text is the default table joined with CRLF, with a CRLF after the last entry
    // too.
    EXPECT_EQ(c.inputs, kInputs.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    EXPECT_FALSE(QFile::exists(cfgFile())) << "loading writes nothing";
}

} // namespace
