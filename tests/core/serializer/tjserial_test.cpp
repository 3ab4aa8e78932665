// JSON file objects: whitespace stripping, whole-file text, loading and saving objects, the
// option string list, and downloads against the web-service fixture on loopback.
#include "core/io/httptransfer.h"
#include "core/persistence/xpersistence.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/serializer/jsonstrip.h"
#include "core/serializer/tjserial.h"
#include "core/serializer/txliststring.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/recordinglog.h"
#include "tests/support/refusingport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

// Must be defined before pcre2.h to select the 16-bit API, whose code units match QString's UTF-16
// storage.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QRandomGenerator>

#include <functional>
#include <memory>

class tJsPerson : public TPersistent {
    ZR_OBJECT(tJsPerson, TPersistent)
public:
    QString Name;
    QString Note;
    int Age = 0;
};

ZR_REGISTER(tJsPerson, "tests.serializer")
{
    c.prop("Name", &tJsPerson::Name);
    c.prop("Note", &tJsPerson::Note);
    c.prop("Age", &tJsPerson::Age);
}

// A key kept by an object that another object holds, and a list of such holders.
class tJsKeyHolder : public TPersistent {
    ZR_OBJECT(tJsKeyHolder, TPersistent)
public:
    QString Key = QStringLiteral("k3Y-9fQz-Lw2x-7Hd4");
};

class tJsVault : public TPersistent {
    ZR_OBJECT(tJsVault, TPersistent)
public:
    // The vault owns Inner and frees it. Keys holds further key holders.
    ~tJsVault() override { delete Inner; }
    QString Label = QStringLiteral("v");
    tJsKeyHolder* Inner = nullptr;
    TObjectList<tJsKeyHolder> Keys;
};

ZR_REGISTER(tJsKeyHolder, "tests.serializer")
{
    // The permissions test expects a file to be owner-only whenever a secret property is
    // reachable: on the object itself, through Inner, or in an element of Keys.
    c.prop("Key", &tJsKeyHolder::Key).secret();
}

ZR_REGISTER(tJsVault, "tests.serializer")
{
    c.prop("Label", &tJsVault::Label);
    c.prop("Inner", &tJsVault::Inner);
    c.prop("Keys", &tJsVault::Keys);
}

namespace {
// The pattern exactly as documented, run by PCRE2 without possessive repetitions.
QString referenceStrip(const QString& text)
{
    // Group 1 matches a double-quoted literal in which a backslash escapes the next character. The
    // alternative matches a run of whitespace. Replacing every match with group 1 keeps literals
    // and deletes blanks outside them. A quote without a closing quote never completes group 1, so
    // blanks after it are deleted too.
    const char16_t source[] = u"(\"(?:[^\"\\\\]|\\\\.)*\")|\\s+";
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, 0, &code, &offset, nullptr);
    // The result is never longer than the input. The extra code unit is room for the terminating
    // zero that pcre2_substitute writes, and len comes back excluding it.
    QString out(text.size() + 1, Qt::Uninitialized);
    PCRE2_SIZE len = PCRE2_SIZE(out.size());
    const char16_t replacement[] = u"$1";
    // The replacement length 2 counts the code units of "$1". With UNSET_EMPTY, an unset group 1
    // (a whitespace match) substitutes as empty instead of failing the call.
    const int rc = pcre2_substitute(re, reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()), 0,
                                    PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY, nullptr, nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(replacement), 2,
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    pcre2_code_free(re);
    // A compile or substitute failure yields a marker text, so the comparison with strip() fails
    // visibly.
    if (rc < 0)
        return QStringLiteral("<failed>");
    out.truncate(qsizetype(len));
    return out;
}

QString strip(const QString& s)
{
    QString r;
    // A false return fails the current test, but the helper still returns whatever output was
    // produced so the caller's comparison also runs.
    EXPECT_TRUE(stripJsonWhitespace(s, &r));
    return r;
}
} // namespace

TEST(JsonStrip, Table)
{
    struct Row {
        const char* name;
        QString in;
        QString out;
    };
    const std::vector<Row> rows = {
        {"layout removed, blanks in strings kept", "{\r\n    \"a b\": \"c  d\",\n\t\"e\" : [ 1 , 2 ]\n}",
         "{\"a b\":\"c  d\",\"e\":[1,2]}"},
        {"escaped quote then blank", "{\"a\": \"x\\\" y\" }", "{\"a\":\"x\\\" y\"}"},
        {"escaped backslash then blank", "{\"a\": \"x\\\\ y\" }", "{\"a\":\"x\\\\ y\"}"},
        {"bare tokens run together", "[1 2]", "[12]"},
        {"true with a blank inside", "[tr ue]", "[true]"},
        {"unterminated literal loses its blanks", "\"a b c", "\"abc"},
        {"vertical tab and form feed", "[\v1,\f2]", "[1,2]"},
        {"only whitespace", " \r\n\t ", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(strip(row.in).toStdString(), row.out.toStdString());
        // Every row is also checked against the PCRE2 reference, so the table and the pattern
        // cannot drift apart.
        EXPECT_EQ(strip(row.in), referenceStrip(row.in));
    }
}

TEST(JsonStrip, SameAsThePatternOnRandomText)
{
    // Quotes, backslashes, each whitespace kind, JSON punctuation and one non-ASCII letter, so
    // random strings often produce escapes and unterminated literals.
    const char16_t alphabet[] = u"ab\"\\ \t\r\n\v\f1{}:,\u00e9";
    // A fixed seed makes any failing input reproducible.
    QRandomGenerator rng(20261212);
    for (int round = 0; round < 3000; ++round) {
        QString s;
        const int n = int(rng.bounded(40));
        for (int i = 0; i < n; ++i)
            s += QChar(alphabet[rng.bounded(int(std::size(alphabet) - 1))]);
        ASSERT_EQ(strip(s), referenceStrip(s)) << "input: " << s.toStdString();
    }
}

TEST(JsonStrip, LargeDocuments)
{
    // One literal of 10 MB with escapes, and 10 MB of layout: both in one pass.
    QString text = QStringLiteral("{\"a\": \"");
    // Each chunk holds blanks beside an escaped quote and an escaped backslash, so blanks inside
    // the 10 MB literal must survive across many escapes.
    const QString chunk = QStringLiteral("x \\\" y \\\\ ");
    while (text.size() < 10 * 1024 * 1024)
        text += chunk;
    text += QStringLiteral("\",\n");
    while (text.size() < 20 * 1024 * 1024)
        text += QStringLiteral("  \"k\" :  1 ,\r\n");
    text += QStringLiteral("\"z\":0}");
    QString out;
    ASSERT_TRUE(stripJsonWhitespace(text, &out));
    EXPECT_TRUE(out.startsWith(QStringLiteral("{\"a\":\"x \\\" y \\\\ x \\\"")));
    // The literal's closing quote is followed directly by the first stripped layout line.
    EXPECT_TRUE(out.contains(QStringLiteral("\\\\ \",\"k\":1,\"k\":1,")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("\"k\":1,\"z\":0}")));
}

TEST(TextFiles, StringToFileAndBack)
{
    TestHome home;
    InstalledLog log;
    const QString fn = home.file(QStringLiteral("a/b/c.json"));
    // StringtoFile returns 0 on success, creates the missing folders a/b, and writes UTF-8 without
    // a byte-order mark.
    EXPECT_EQ(StringtoFile(QStringLiteral("{\"n\":\"é\"}"), fn), 0);
    EXPECT_EQ(readFile(fn), QByteArray("{\"n\":\"\xC3\xA9\"}"));
    QString text = QStringLiteral("unchanged");
    // A missing file returns -1 and leaves the output string as it was.
    EXPECT_EQ(StringFromFile(text, home.file(QStringLiteral("missing.json"))), -1);
    EXPECT_EQ(text.toStdString(), "unchanged");

    struct Row {
        const char* name;
        QByteArray bytes;
    };
    const std::vector<Row> rows = {
        {"UTF-8 with its mark", QByteArray("\xEF\xBB\xBF{\"n\":\"\xC3\xA9\"}")},
        {"UTF-8 without a mark", QByteArray("{\"n\":\"\xC3\xA9\"}")},
        {"UTF-16 with its mark", QByteArray("\xFF\xFE{\0\"\0n\0\"\0:\0\"\0\xE9\0\"\0}\0", 20)},
        {"not UTF-8: the ANSI code page", QByteArray("{\"n\":\"\xE9\"}")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFile(fn, row.bytes));
        EXPECT_EQ(StringFromFile(text, fn), 0);
        EXPECT_EQ(text, QStringLiteral("{\"n\":\"é\"}"));
    }

    // A folder that cannot be made: the master logger hears of it.
    ASSERT_TRUE(writeFile(home.file(QStringLiteral("file")), "x"));
    EXPECT_EQ(StringtoFile(QStringLiteral("{}"), home.file(QStringLiteral("file/sub/x.json"))), -1);
    // The failure is reported once, to the MASTER logger, under the name Stringtofile.
    ASSERT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(log.calls()[0].logger.toStdString(), "MASTER");
    EXPECT_EQ(log.calls()[0].name.toStdString(), "Stringtofile");
}

TEST(TJSerialFiles, LoadAndSave)
{
    TestHome home;
    InstalledLog log;
    TJSerial& sz = GSZ();
    std::unique_ptr<tJsPerson> p(newObject<tJsPerson>());
    p->Name = QStringLiteral("Ann Lee");
    p->Note = QStringLiteral("a \"b\"\tc");
    p->Age = 41;
    const QString fn = home.file(QStringLiteral("deep/er/person.json"));
    ASSERT_TRUE(sz.SaveObject(p.get(), fn));
    // The saved text is compact, in registration order, with the quote and tab in Note escaped.
    EXPECT_EQ(readFile(fn), QByteArray(R"({"Name":"Ann Lee","Note":"a \"b\"\tc","Age":41})"));

    ASSERT_TRUE(writeFile(fn, "{\r\n    \"Name\" : \"Bo  Ek\",\r\n\t\"Age\": 7\r\n}\r\n"));
    std::unique_ptr<tJsPerson> q(newObject<tJsPerson>());
    // Loadobject returns the stripped text it parsed. The double blank inside the literal is kept.
    EXPECT_EQ(sz.Loadobject(q.get(), fn).toStdString(), R"({"Name":"Bo  Ek","Age":7})");
    EXPECT_EQ(q->Name.toStdString(), "Bo  Ek");
    EXPECT_EQ(q->Age, 7);

    // A file holding only whitespace and an empty file both load nothing and log one error naming
    // the path.
    for (const QByteArray& bytes : {QByteArray(" \r\n\t"), QByteArray()}) {
        ASSERT_TRUE(writeFile(fn, bytes));
        log.clear();
        EXPECT_EQ(sz.Loadobject(q.get(), fn), QString());
        EXPECT_EQ(log.errors(), QStringList {QStringLiteral("Could not load = ") + fn});
    }
    // Empty text returns empty without throwing, while malformed text throws
    // EJsonDeserializeError.
    EXPECT_TRUE(sz.LoadobjectJS(q.get(), QString()).isEmpty());
    EXPECT_EQ(sz.LoadobjectJS(q.get(), QStringLiteral(" { \"Age\" : 9 } ")).toStdString(), R"({"Age":9})");
    EXPECT_EQ(q->Age, 9);
    EXPECT_THROW(sz.LoadobjectJS(q.get(), QStringLiteral("[1,")), EJsonDeserializeError);

    EXPECT_EQ(sz.GetJSRaw(nullptr), QString());
    EXPECT_EQ(sz.GetJS(nullptr), QString());
    // Clean drops every double quote.
    EXPECT_EQ(TJSerial::Clean(QStringLiteral("\"a\"b")).toStdString(), "ab");
}

TEST(TJSerialFiles, FilesHoldingASecretAreTheOwnersAlone)
{
    struct Row {
        const char* name;
        std::function<TObject*()> make;
        bool secret;
    };
    const std::vector<Row> rows = {
        {"no secret", [] { return newObject<tJsPerson>(); }, false},
        {"a secret of its own", [] { return newObject<tJsKeyHolder>(); }, true},
        {"no held object, empty list", [] { return newObject<tJsVault>(); }, false},
        {"a secret in a held object",
         [] {
             auto* v = newObject<tJsVault>();
             v->Inner = newObject<tJsKeyHolder>();
             return v;
         },
         true},
        {"a secret in a list element",
         [] {
             auto* v = newObject<tJsVault>();
             v->Keys.Add(newObject<tJsKeyHolder>());
             return v;
         },
         true},
    };
    TestHome home;
    // What an ordinary new file gets here (the umask decides), for the rows without a secret.
    const QString plainFile = home.file(QStringLiteral("plain.txt"));
    ASSERT_TRUE(writeFile(plainFile, "x"));
    // The mode a fresh file gets from the umask, compared against the settings file for rows
    // without a secret.
    const QFileDevice::Permissions usual = QFile::permissions(plainFile);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The User flags are masked out of every comparison, leaving only owner, group and other bits.
    const QFileDevice::Permissions user = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<TObject> o(row.make());
        const QString fn = home.file(QStringLiteral("vault.json"));
        // An earlier file that everyone could read.
        ASSERT_TRUE(writeFile(fn, "{}"));
        // The earlier file is readable by group and others.
        ASSERT_TRUE(QFile::setPermissions(fn, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        ASSERT_TRUE(GSZ().SaveObject(o.get(), fn));
        // With a secret, SaveObject removes group and other access. Without one, it keeps the
        // earlier file's mode.
        if (row.secret)
            EXPECT_EQ(QFile::permissions(fn) & ~user, ownerOnly);
        else
            EXPECT_EQ(QFile::permissions(fn) & ~user, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther)
                << "as the earlier file allowed";

        const QString settings = home.file(QStringLiteral("settings.json"));
        // The settings file is always new, so without a secret it has the umask's mode, and with
        // one it is owner-only.
        ASSERT_TRUE(XPersistence::SaveSettingsToFile(o.get(), settings));
        if (row.secret)
            EXPECT_EQ(QFile::permissions(settings) & ~user, ownerOnly);
        else
            EXPECT_EQ(QFile::permissions(settings), usual);
        // Removed so the next row again writes a fresh settings file.
        QFile::remove(settings);
    }
}

TEST(TXListStringTest, AddTable)
{
    struct Row {
        const char* name;
        bool sorted;
        bool caseInsensitive;
        TDuplicates dup;
        QStringList adds;
        QList<int> results;
        QStringList items;
    };
    // Add returns the index it inserted at, or -1 when a duplicate is dropped. Sorted lists insert
    // in order, so "a" after "b" lands at 0.
    const std::vector<Row> rows = {
        {"case-insensitive duplicate refused", false, true, TDuplicates::dupIgnore, {"Abc", "aBC"}, {0, -1}, {"Abc"}},
        {"case-sensitive keeps both", false, false, TDuplicates::dupIgnore, {"Abc", "aBC"}, {0, 1}, {"Abc", "aBC"}},
        {"sorted", true, false, TDuplicates::dupIgnore, {"b", "a"}, {0, 0}, {"a", "b"}},
        {"duplicates accepted and sorted", true, false, TDuplicates::dupAccept, {"a", "a"}, {0, 0}, {"a", "a"}},
        {"dupError raises nothing", false, false, TDuplicates::dupError, {"a", "a"}, {0, -1}, {"a"}},
        {"sorting is ordinal with case", true, true, TDuplicates::dupIgnore, {"b", "B", "a"}, {0, -1, 0}, {"a", "b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TXListString l;
        l.Sorted = row.sorted;
        l.CaseInsensitive = row.caseInsensitive;
        l.Duplicates = row.dup;
        QList<int> results;
        for (const QString& s : row.adds)
            results << l.Add(s);
        EXPECT_EQ(results, row.results);
        EXPECT_EQ(l.items, row.items);
    }
}

// PeerSuite supplies s_fixture, the web-service process shared by the suite. The table's local
// names are relative to the test home, so SetUp creates its dl folder.
class DownloadFileTest : public PeerSuite<WebFixtureProcess> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerSuite::SetUp());
        QDir().mkpath(home.file(QStringLiteral("dl")));
    }

    TestHome home;
    InstalledLog log;
};

TEST_F(DownloadFileTest, Table)
{
    RefusingPort refusing;
    const QString base = s_fixture->httpsBase();
    struct Row {
        const char* name;
        std::function<void()> serve;
        QString url;
        QString localfn;
        bool result;
        QByteArray written; // empty: no file
        QString logged; // the one log line: "error: ..." or "Send: ..."
    };
    const std::vector<Row> rows = {
        {"200 writes the body", [] { s_fixture->answer("GET", "/f/a.txt", 200, "hello"); },
         base + "/f/a.txt?key=secret", "dl/a.txt", true, "hello", "Send: Downloaded " + base + "/f/a.txt"},
        {"404 writes nothing",
         [] {},
         base + "/f/none.txt?key=secret",
         "dl/a.txt",
         false,
         {},
         "error: Failed to download " + base + "/f/none.txt"},
        {"refused connection",
         [] {},
         QStringLiteral("https://127.0.0.1:%1/x").arg(refusing.port()),
         "dl/a.txt",
         false,
         {},
         "Send: Error downloading"},
        {"stalled transfer",
         [] { s_fixture->stall("GET", "/slow", 3); },
         base + "/slow",
         "dl/a.txt",
         false,
         {},
         "Send: Error downloading"},
        {"too large",
         [] { s_fixture->sized("GET", "/big", 5000); },
         base + "/big",
         "dl/a.txt",
         false,
         {},
         "Send: Error downloading"},
        {"a path outside the base folder",
         [] { s_fixture->answer("GET", "/f/a.txt", 200, "hello"); },
         base + "/f/a.txt",
         "../a.txt",
         false,
         {},
         "Send: Error downloading"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the routes the previous row registered, so each row's serve() defines the only
        // answer.
        ASSERT_TRUE(s_fixture->clear());
        QFile::remove(home.file(QStringLiteral("dl/a.txt")));
        log.clear();
        row.serve();
        TJSerial sz;
        // Short limits let the stalled row and the 5000-byte body (above the 4096 limit) fail
        // quickly.
        sz.downloadInactivityMs = 300;
        sz.downloadMaxBytes = 4096;
        EXPECT_EQ(sz.downloadfile(row.url, row.localfn), row.result);
        // readFile of a missing file gives empty bytes, matching the rows that write nothing.
        EXPECT_EQ(readFile(home.file(QStringLiteral("dl/a.txt"))), row.written);
        const auto calls = log.calls();
        ASSERT_EQ(calls.size(), 1u);
        // Joins the call name and its value into the "Send: ..." or "error: ..." form the table
        // lists.
        const QString line = calls[0].call + QStringLiteral(": ") + calls[0].value.toString();
        EXPECT_TRUE(line.startsWith(row.logged)) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("secret")));
    }
}
