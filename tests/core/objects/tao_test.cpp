/*
 * Checks the base object TAO through tTestCFG, a registered subclass with six properties whose
 * create() fills in defaults and whose AfterCreate records what it saw. The tests cover
 * identities, the construction steps, the object list count and default names and paths. They also
 * cover saving and loading the JSON settings file: a replace in one step, encoding detection,
 * failures logged and the object left as it was, and a full disk. The TAOFiles fixture gives each
 * test its own home folder and a captured log that is emptied before the test runs.
 */
#include "core/io/basefolder.h"
#include "tests/support/golden.h"
#include "tests/support/testfiles.h"
#include "core/reflection/reflect.h"
#include "core/reflection/registry.h"
#include "core/objects/tao.h"
#include "core/io/textfile.h"
#include "core/persistence/xj.h"
#include "core/persistence/xpersistence.h"
#include "core/serializer/tjserial.h"
#include "tests/core/persistence/facadelog.h"
#include "tests/support/smallfs.h"
#include "tests/support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>
#include <thread>

// Shaped like the amplifier link's settings.
class tTestCFG : public TAO {
    ZR_OBJECT(tTestCFG, TAO)
public:
    QString host;
    int port = 0;
    QString name;
    bool EnablePolling = false;
    int PollMS = 0;
    QString inputs;

    // Counts AfterCreate runs, so a test can show that a second AfterConstruction does not run it
    // again.
    int afterCreateCalls = 0;
    // The identity as AfterCreate saw it, which shows that the identity is assigned before that
    // step.
    QString aogSeenByAfterCreate;

    void create() override
    {
        // The base step runs first, then the defaults are set; Load tests clear host and port
        // afterwards to prove the values came from the file.
        TAO::create();
        host = QStringLiteral("192.168.1.50");
        port = 50001;
        inputs = QStringLiteral("CD\r\nTuner\r\n");
    }
    void AfterCreate() override
    {
        ++afterCreateCalls;
        aogSeenByAfterCreate = getAOG();
    }
};

ZR_REGISTER(tTestCFG, "x.test")
{
    // These names are the JSON member names that Save writes and Load matches, so the golden file
    // follows this set.
    c.prop("host", &tTestCFG::host);
    c.prop("port", &tTestCFG::port);
    c.prop("name", &tTestCFG::name);
    c.prop("EnablePolling", &tTestCFG::EnablePolling);
    c.prop("PollMS", &tTestCFG::PollMS);
    c.prop("inputs", &tTestCFG::inputs);
}

namespace {

// Builds UTF-16 bytes from each 16-bit code unit with no byte-order mark; callers prepend it. For
// example 'A' (0x0041) gives 41 00 when littleEndian and 00 41 otherwise. A character beyond the
// basic plane is already two surrogates in QString, and each is written on its own.
QByteArray utf16(const QString& s, bool littleEndian)
{
    QByteArray b;
    for (QChar c : s) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        b += littleEndian ? QByteArray {&lo, 1} + QByteArray {&hi, 1} : QByteArray {&hi, 1} + QByteArray {&lo, 1};
    }
    return b;
}

std::unique_ptr<tTestCFG> newCfg()
{
    // The object is deleted when the pointer goes out of scope, which the aoCount checks rely on
    // to see it leave the object list.
    return std::unique_ptr<tTestCFG>(newObject<tTestCFG>());
}

// After start-up: the engine's own loggers and its check log are off.
class TAOFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before every test, and the log is emptied after it so that only the test's own
        // lines are compared.
        initJsonFacade();
        log.clear();
    }
    TestHome home;
    FacadeLog log;
    // Expected default path: the home folder, then CFG, then the default AOName "(tTestCFG)" with
    // ".json".
    QString cfgFile() const { return home.path() + QStringLiteral("/CFG/(tTestCFG).json"); }
};
} // namespace

TEST(TAOIdentity, DecimalTextOf32BitsNeverHandedOutTwice)
{
    // Only digits, one to ten of them, since 4294967295 has ten.
    const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    std::set<QString> seen;
    std::vector<std::unique_ptr<tTestCFG>> alive;
    // Each identity of 10000 objects must be new to the set; odd-numbered objects die at the end
    // of their turn, so a reused freed identity would show up as a duplicate.
    for (int i = 0; i < 10000; ++i) {
        // Half of them freed at once: an identity stays taken after its object is gone.
        auto o = newCfg();
        const QString aog = o->getAOG();
        ASSERT_TRUE(digits.match(aog).hasMatch()) << aog.toStdString();
        // Must fit in 32 bits unsigned.
        ASSERT_LE(aog.toULongLong(), 4294967295ull);
        ASSERT_TRUE(seen.insert(aog).second) << "handed out twice: " << aog.toStdString();
        if (i % 2 == 0)
            alive.push_back(std::move(o));
    }
}

TEST(TAOIdentity, ObjectsMadeOnSeveralThreadsGetDistinctIdentities)
{
    // 4 threads of 5000 objects each give 20000 identities, and all must differ when objects are
    // made concurrently.
    constexpr int threads = 4, perThread = 5000;
    std::vector<std::vector<QString>> made(threads);
    // Every object dies inside its thread's loop, so after the joins the count must be back at
    // this value.
    const int before = aoCount();
    {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&made, t] {
                for (int i = 0; i < perThread; ++i) {
                    auto o = newCfg();
                    made[size_t(t)].push_back(o->getAOG());
                }
            });
        for (auto& th : pool)
            th.join();
    }
    std::set<QString> all;
    for (const auto& v : made)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), size_t(threads * perThread));
    EXPECT_EQ(aoCount(), before); // every object left the list when it was destroyed
}

TEST(TAOIdentity, ATakenReadingStepsOnAndWraps)
{
    const quint32 top = 0xFFFFFFFEu;
    // take hands back the reading when it is free; asked again it gives the next value, and past
    // 0xFFFFFFFF it goes on at 0.
    EXPECT_EQ(aoIdentity::take(top), top);
    EXPECT_EQ(aoIdentity::take(top), 0xFFFFFFFFu);
    EXPECT_EQ(aoIdentity::take(top), 0u) << "wraps past 2^32 - 1";

    // An identity that came from outside (a table row) is never given to a new object.
    auto o = newCfg();
    const quint32 outside = 4000000001u;
    // An identity set from outside counts as taken, so take(4000000001) steps on to 4000000002.
    o->setAOGS(QString::number(outside));
    EXPECT_EQ(o->getAOG(), QStringLiteral("4000000001"));
    EXPECT_EQ(o->getAOGS(), o->getAOG());
    EXPECT_EQ(aoIdentity::take(outside), outside + 1);
}

TEST(TAOConstruction, AfterConstructionStep)
{
    const int before = aoCount();
    auto o = newCfg();
    EXPECT_EQ(o->afterCreateCalls, 1);
    EXPECT_EQ(o->aogSeenByAfterCreate, o->getAOG()) << "the identity exists before AfterCreate runs";
    EXPECT_EQ(o->host, QStringLiteral("192.168.1.50")) << "create() ran";
    EXPECT_EQ(aoCount(), before + 1);
    // The class is found by its registered name.
    EXPECT_EQ(findClass(u"tTestCFG"), &tTestCFG::staticClass());

    // A second run changes nothing.
    const QString aog = o->getAOG();
    // Running the construction step again must leave the identity, the AfterCreate count and the
    // list count as they were.
    o->AfterConstruction();
    EXPECT_EQ(o->getAOG(), aog);
    EXPECT_EQ(o->afterCreateCalls, 1);
    EXPECT_EQ(aoCount(), before + 1);
    o.reset();
    EXPECT_EQ(aoCount(), before);

    // While DisableList is set, new objects are not counted in the list but still get an identity;
    // it is reset at once so later objects are listed again.
    DisableList = true;
    auto unlisted = newCfg();
    DisableList = false;
    EXPECT_EQ(aoCount(), before);
    EXPECT_FALSE(unlisted->getAOG().isEmpty());
}

TEST(TAOConstruction, OnlyAOGIsPublished)
{
    QStringList published;
    // Only AOG is listed among the published properties, and it is read-only; the other members
    // are still found when the lookup is given the extra flag.
    for (const PropInfo* p : TAO::staticClass().properties())
        published << p->name;
    EXPECT_EQ(published, QStringList {QStringLiteral("AOG")});
    const PropInfo* aog = TAO::staticClass().property(u"AOG");
    ASSERT_NE(aog, nullptr);
    EXPECT_FALSE(aog->hasSetter());
    for (const char* name : {"AOGS", "AOName", "AOIcon", "info", "fn"})
        EXPECT_NE(TAO::staticClass().property(QString::fromLatin1(name), true), nullptr) << name;
}

TEST_F(TAOFiles, DefaultNamesAndPaths)
{
    auto o = newCfg();
    // Both spellings give the default name, the class name in parentheses; GetInfo starts as "()"
    // until setinfo replaces it.
    EXPECT_EQ(o->GetAOName(), QStringLiteral("(tTestCFG)"));
    EXPECT_EQ(o->getAOName(), QStringLiteral("(tTestCFG)"));
    EXPECT_EQ(o->GetInfo(), QStringLiteral("()"));
    o->setinfo(QStringLiteral("living room"));
    EXPECT_EQ(o->getinfo(), QStringLiteral("living room"));

    // Asking for the file name creates the CFG folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/CFG")));
    EXPECT_EQ(o->getfn(), cfgFile());
    EXPECT_TRUE(QFileInfo(home.path() + QStringLiteral("/CFG")).isDir()) << "the folder is made on demand";

    // A new AOName changes only the file's base name; setfn replaces the whole path.
    o->setAOName(QStringLiteral("amp2"));
    EXPECT_EQ(o->getfn(), home.path() + QStringLiteral("/CFG/amp2.json"));
    o->setfn(home.path() + QStringLiteral("/elsewhere.json"));
    EXPECT_EQ(o->getfn(), home.path() + QStringLiteral("/elsewhere.json"));
}

TEST_F(TAOFiles, SaveWritesTheGoldenTextAndLoadKeepsTheOwnIdentity)
{
    auto saved = newCfg();
    // 3000000000 is above 2^31 - 1, so a signed 32-bit reading would turn negative; the golden
    // text holds the plain digits.
    saved->setAOGS(QStringLiteral("3000000000")); // above 2^31: written without a sign
    saved->name = QStringLiteral("Wohnzimmer \u2013 Zo\u00EB");
    saved->EnablePolling = true;
    saved->PollMS = 250;
    ASSERT_TRUE(saved->Save());

    const QByteArray written = readFile(cfgFile());
    // The written bytes must match the stored golden text exactly, and the folder listing shows
    // that no temporary file is left.
    expectGoldenFile(QStringLiteral("tao/(tTestCFG).json"), written);
    EXPECT_EQ(QDir(home.path() + QStringLiteral("/CFG")).entryList(QDir::Files),
              QStringList {QStringLiteral("(tTestCFG).json")})
        << "no temporary file is left behind";

    // A fresh object has its own identity; Load fills the properties from the file but must keep
    // that identity instead of the one written.
    auto loaded = newCfg();
    const QString ownAog = loaded->getAOG();
    loaded->host.clear();
    loaded->port = 0;
    ASSERT_TRUE(loaded->Load());
    EXPECT_EQ(loaded->getAOG(), ownAog);
    EXPECT_EQ(loaded->host, saved->host);
    EXPECT_EQ(loaded->port, 50001);
    EXPECT_EQ(loaded->name, saved->name);
    EXPECT_TRUE(loaded->EnablePolling);
    EXPECT_EQ(loaded->PollMS, 250);
    EXPECT_EQ(loaded->inputs, saved->inputs);
    EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join(u'\n').toStdString();
}

TEST_F(TAOFiles, SaveReplacesTheFileInOneStep)
{
    auto o = newCfg();
    ASSERT_TRUE(writeFile(cfgFile(), "old"));
    // A second name for the old file: rewriting in place would change what it shows too.
    const QString other = home.path() + QStringLiteral("/old-link.json");
    // A hard link makes a second name for the same file. Writing in place would show the new text
    // under both names, while a new file renamed over cfgFile() leaves the link on the old
    // content.
    ASSERT_EQ(::link(qPrintable(cfgFile()), qPrintable(other)), 0);

    ASSERT_TRUE(o->Save());
    // The saved text starts with the AOG member.
    EXPECT_TRUE(readFile(cfgFile()).startsWith("{\"AOG\":"));
    EXPECT_EQ(readFile(other), QByteArray("old")) << "the new text went to a new file renamed over the old name";
}

TEST_F(TAOFiles, AFailedSaveSaysSo)
{
    struct Row {
        const char* name;
        std::function<void(tTestCFG&, const QString& home)> arrange;
    };
    // Each row makes Save fail in a different way: the folder cannot be made, the folder is
    // missing, or the target is a folder.
    const std::vector<Row> rows = {
        {"CFG is a file, so the folder cannot be made",
         [](tTestCFG&, const QString& home) { ASSERT_TRUE(writeFile(home + QStringLiteral("/CFG"), "not a folder")); }},
        {"the file's folder does not exist",
         [](tTestCFG& o, const QString& home) { o.setfn(home + QStringLiteral("/missing/deeper/x.json")); }},
        {"the file name is a folder",
         [](tTestCFG& o, const QString& home) {
             QDir().mkpath(home + QStringLiteral("/adir"));
             o.setfn(home + QStringLiteral("/adir"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh home for each row, so that one row's leftovers, such as a CFG file, cannot
        // affect the next.
        TestHome own;
        log.clear();
        auto o = newCfg();
        row.arrange(*o, own.path());
        EXPECT_FALSE(o->Save());
        // Each failure must produce exactly one error line, and it must not be empty.
        ASSERT_EQ(log.errors().size(), 1) << log.lines().join(u'\n').toStdString();
        EXPECT_FALSE(log.errors().first().isEmpty());
    }
}

TEST_F(TAOFiles, LoadAMissingFile)
{
    auto o = newCfg();
    EXPECT_FALSE(o->Load());
    // A missing file makes Load return false with one line under the class's logger, and that line
    // is at normal level, not an error.
    const QStringList lines = log.linesOf(QStringLiteral("tTestCFG"));
    EXPECT_EQ(lines, QStringList {QStringLiteral("AO.Load - file does not exist = ") + cfgFile()});
    EXPECT_EQ(log.records().front().level, xNormal);
}

TEST_F(TAOFiles, LoadDetectsTheEncoding)
{
    // Characters beyond ASCII make every encoding below write the text differently, so a wrong
    // guess would change host.
    const QString host = QStringLiteral("Caf\u00E9 \u20AC \u201Cq\u201D");
    const QString json = QStringLiteral("{\"host\":\"") + host + QStringLiteral("\",\"port\":7}");
    struct Row {
        const char* name;
        QByteArray bytes;
        TextFile::Encoding encoding;
    };
    // The last row holds the same text as bytes in the Windows-1252 code page.
    const std::vector<Row> rows = {
        {"UTF-8 with its byte-order mark", QByteArray("\xEF\xBB\xBF") + json.toUtf8(), TextFile::Encoding::Utf8Bom},
        {"UTF-8 without a mark", json.toUtf8(), TextFile::Encoding::Utf8},
        {"UTF-16 little endian", QByteArray("\xFF\xFE") + utf16(json, true), TextFile::Encoding::Utf16LE},
        {"UTF-16 big endian", QByteArray("\xFE\xFF") + utf16(json, false), TextFile::Encoding::Utf16BE},
        {"Windows-1252", QByteArray("{\"host\":\"Caf\xE9 \x80 \x93q\x94\",\"port\":7}"),
         TextFile::Encoding::Windows1252},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(cfgFile(), row.bytes));
        QString text;
        TextFile::Encoding used {};
        // TextFile::read reports the encoding it chose, and Load on the same file must then give
        // back the same host and port.
        ASSERT_TRUE(TextFile::read(cfgFile(), &text, nullptr, &used));
        EXPECT_EQ(int(used), int(row.encoding));

        auto o = newCfg();
        ASSERT_TRUE(o->Load()) << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(o->host, host);
        EXPECT_EQ(o->port, 7);
    }
}

TEST(TextFile, Decoding)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        bool ok;
        QString text;
    };
    // A mark decides the encoding; without one, text that is not valid UTF-8 is read as
    // Windows-1252. After a UTF-8 mark invalid bytes fail, and so does a UTF-16 mark followed by
    // an odd byte count.
    const std::vector<Row> rows = {
        {"empty file", QByteArray(), true, QString()},
        {"only a UTF-8 mark", QByteArray("\xEF\xBB\xBF"), true, QString()},
        {"ASCII", QByteArray("abc"), true, QStringLiteral("abc")},
        {"UTF-8 cut short at the end falls back to Windows-1252", QByteArray("Caf\xC3"), true,
         QStringLiteral("Caf\u00C3")},
        {"an overlong UTF-8 form is not UTF-8", QByteArray("\xC0\xAF"), true, QStringLiteral("\u00C0\u00AF")},
        {"bytes Windows-1252 leaves undefined keep their code", QByteArray("\x81\x8D\x8F\x90\x9D"), true,
         QStringLiteral("\u0081\u008D\u008F\u0090\u009D")},
        {"the upper half of Windows-1252", QByteArray("\x80\x8A\x9F\xA0\xFF"), true,
         QStringLiteral("\u20AC\u0160\u0178\u00A0\u00FF")},
        {"UTF-8 mark followed by bytes that are not UTF-8",
         QByteArray("\xEF\xBB\xBF"
                    "Caf\xE9"),
         false, QString()},
        {"UTF-16 mark with an odd byte count",
         QByteArray("\xFF\xFE"
                    "a\x00"
                    "b"),
         false, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString text, error;
        // On failure the error text must be filled in.
        EXPECT_EQ(TextFile::decode(row.bytes, &text, &error), row.ok) << error.toStdString();
        if (row.ok)
            EXPECT_EQ(text, row.text);
        else
            EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(TAOFiles, AFailedLoadLeavesTheObjectAsItWas)
{
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    // Each row holds a file content that cannot be read as one JSON object, including files cut
    // short, extra text after the object and an array.
    const std::vector<Row> rows = {
        {"malformed JSON", QByteArray("{\"host\":")},
        {"a text cut short inside a value", QByteArray("{\"host\": \"127.0.0.")},
        {"a good member, then a text cut short", QByteArray("{\"host\":\"ok\",\"port\":")},
        {"garbage after the object", QByteArray("{\"host\":\"ok\",\"port\":7}garbage")},
        {"a second object after the first", QByteArray("{\"host\":\"ok\"}{\"port\":7}")},
        {"an empty file", QByteArray()},
        {"a UTF-16 file cut in the middle of a character", QByteArray("\xFF\xFE{\x00}")},
        {"an array where an object belongs", QByteArray("[1,2]")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        ASSERT_TRUE(writeFile(cfgFile(), row.bytes));
        auto o = newCfg();
        o->host = QStringLiteral("earlier");
        o->port = 4242;
        o->name = QStringLiteral("kept");
        // A full JSON text of the object is taken before Load, so the check after covers every
        // property, not only the three set here.
        const QString before = xj(o.get(), true);
        EXPECT_FALSE(o->Load());
        EXPECT_EQ(xj(o.get(), true), before);
        EXPECT_EQ(o->host, QStringLiteral("earlier"));
        EXPECT_EQ(o->port, 4242);
        const QStringList errors = log.errors();
        ASSERT_GE(errors.size(), 1);
        // The error lines must name the file that failed.
        EXPECT_TRUE(errors.join(u'\n').contains(cfgFile())) << errors.join(u'\n').toStdString();
    }
}

// Every writer of settings and JSON files on a full disk (a small file system of the test's own):
// false, the reason logged with the system's words, and the old file byte for byte with nothing
// beside it. Where this machine cannot mount one, the case is skipped.
TEST_F(TAOFiles, AFullDiskLeavesTheOldFileAndTheWritersSayWhy)
{
    struct Writer {
        const char* name;
        // Each writer is wrapped to one signature; only TAO::Save passes the reason back to the
        // caller.
        std::function<bool(tTestCFG&, const QString& path, QString* reason)> save;
        bool givesReason = false; // the failure's reason also goes to the caller
    };
    const std::vector<Writer> writers = {
        {"TAO::Save",
         [](tTestCFG& o, const QString& path, QString* reason) {
             o.setfn(path);
             return o.Save(reason);
         },
         true},
        {"the JSON file objects (GSZ.SaveObject)",
         [](tTestCFG& o, const QString& path, QString*) { return GSZ().SaveObject(&o, path); }},
        {"the settings stream writer (SaveSettingsToFile)",
         [](tTestCFG& o, const QString& path, QString*) { return XPersistence::SaveSettingsToFile(&o, path); }},
    };
    struct Room {
        const char* name;
        qint64 free;
    };
    // Either no room at all, or 4096 bytes left, which the 6000-character inputs text overflows
    // partway through the write.
    const std::vector<Room> rooms = {{"full", 0}, {"4 KiB left", 4096}};
    for (const Writer& w : writers) {
        for (const Room& room : rooms) {
            SCOPED_TRACE(std::string(w.name) + ", " + room.name);
            SmallFileSystem fs;
            QString why;
            // A 256 KiB file system; the test is skipped when it cannot be started here.
            if (!fs.start(256 * 1024, &why))
                GTEST_SKIP() << why.toStdString();
            const QString path = fs.file(QStringLiteral("(tTestCFG).json"));
            // 2474 bytes of old content, which must come back byte for byte after the failed
            // write.
            const QByteArray old(2474, 'o');
            ASSERT_TRUE(writeFile(path, old));
            ASSERT_TRUE(fs.leaveFree(room.free));
            auto o = newCfg();
            o->inputs = QString(6000, u'i'); // more than the room left
            log.clear();
            QString reason;
            EXPECT_FALSE(w.save(*o, path, &reason));
            EXPECT_EQ(readFile(path), old);
            // Only the target and the "filler" entry of the test file system may remain; Hidden is
            // included so that a dot-named temporary file would also show.
            EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                      (QStringList {QStringLiteral("(tTestCFG).json"), QStringLiteral("filler")}));
            ASSERT_EQ(log.errors().size(), 1) << log.lines().join(u'\n').toStdString();
            // The log must carry the system's own text for the out-of-space error.
            EXPECT_TRUE(log.errors().first().contains(QLatin1String("No space left on device")))
                << log.errors().first().toStdString();
            if (w.givesReason) {
                // The reason handed back ends with a colon and the same system text.
                EXPECT_TRUE(reason.endsWith(QLatin1String(": No space left on device"))) << reason.toStdString();
            }
        }
    }
}
