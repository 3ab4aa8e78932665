// The log configuration file vyrn/vyrn.json: loading it into a table, saving it, and keeping
// error records per class.
#include "core/serializer/tjserial.h"
#include "logging/frontend/logcfg.h"
#include "logging/frontend/vyrnmodule.h"
#include "tests/support/golden.h"
#include "tests/support/recordinglog.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {
class LogCfgTest : public ::testing::Test {
protected:
    // Load sets the global DISABLEVYRN switch from the file's "Enabled" member. Clearing it here
    // keeps a file that switches logging off from silencing later tests.
    void TearDown() override { DISABLEVYRN.store(false); }

    std::unique_ptr<tLogCFG> table() { return std::unique_ptr<tLogCFG>(newObject<tLogCFG>()); }
    // Writes the very file a table built by table() reads (see FolderAndFile).
    bool writeCfg(const QByteArray& bytes) { return writeFile(home.file(QStringLiteral("vyrn/vyrn.json")), bytes); }

    TestHome home;
    InstalledLog log;
};

// The entries in force as "key:on/off:MaxErrors", sorted.
QStringList entriesOf(const tLogCFG& t)
{
    // Each entry renders as, for example, "txIcons:off:0", with ":auto" added only when the entry
    // is flagged as made automatically.
    QStringList r;
    const auto e = t.entries();
    for (auto it = e.cbegin(); it != e.cend(); ++it)
        r << it.key() + (it.value()->getenable() ? QStringLiteral(":on:") : QStringLiteral(":off:")) +
                QString::number(it.value()->getMaxErrors()) +
                (it.value()->getAutoCreated() ? QStringLiteral(":auto") : QString());
    // Sorted so that the comparison does not depend on the order entries() yields its keys.
    r.sort();
    return r;
}
} // namespace

TEST_F(LogCfgTest, FolderAndFile)
{
    auto t = table();
    EXPECT_EQ(t->folder, home.path() + QStringLiteral("/vyrn"));
    EXPECT_EQ(t->fn, home.path() + QStringLiteral("/vyrn/vyrn.json"));
    // The folder already exists after construction alone, before any Load or Save.
    EXPECT_TRUE(QFileInfo(t->folder).isDir());
}

TEST_F(LogCfgTest, LoadTable)
{
    // result is what both Load() and getloaded() report. keepErrors and maxErrors default to the
    // table's values when the file leaves them out.
    struct Row {
        const char* name;
        QByteArray file; // empty: no file
        bool result;
        bool enabled;
        QStringList entries;
        bool keepErrors = false;
        int maxErrors = 5;
    };
    // Entries read from a file do not take the table's MaxErrors: in the documented example
    // txIcons gives MaxErrors 0, not 5. Top-level members match in lower case ("maxerrors" gives
    // 7), but "Classes" is not read as the list. When reading fails part-way, values read before
    // the failure stay in place, yet Load returns false: the "maybe" row keeps Enabled false and
    // MaxErrors 5.
    const std::vector<Row> rows = {
        {"no file: the defaults", {}, false, true, {}},
        {"the documented example",
         R"({"Enabled":true,"KeepErrors":true,"MaxErrors":5,"classes":[{"OwnerClass":"txIcons","enable":false},{"OwnerClass":"tZV","enable":true,"MaxErrors":10}]})",
         true,
         true,
         {"tZV:on:10", "txIcons:off:0"},
         true,
         5},
        {"global switch off", R"({"Enabled":false,"classes":[{"OwnerClass":"tZV"}]})", true, false, {"tZV:on:0"}},
        {"lower-case member names", "{\n  \"enabled\" : false,\n  \"maxerrors\" : 7\n}", true, false, {}, false, 7},
        {"\"Classes\" is not the class list", R"({"Classes":[{"OwnerClass":"tZV","enable":false}]})", true, true, {}},
        {"a later entry replaces an earlier one",
         R"({"classes":[{"OwnerClass":"tZV","enable":false},{"OwnerClass":"tZV","MaxErrors":3}]})",
         true,
         true,
         {"tZV:on:3"}},
        {"an error part-way keeps what was read before",
         R"({"Enabled":false,"KeepErrors":"maybe","MaxErrors":9})",
         false,
         false,
         {}},
        {"an empty entry is skipped", R"({"classes":[{},{"OwnerClass":"tZV"}]})", false, true, {"tZV:on:0"}},
        {"a null entry is skipped", R"({"classes":[null]})", false, true, {}},
        {"a number entry is skipped",
         R"({"classes":[1,{"OwnerClass":"tA","enable":false}]})",
         false,
         true,
         {"tA:off:0"}},
        {"whitespace only", " \r\n ", false, true, {}},
        {"not JSON", "{\"Enabled\":", false, true, {}},
        {"UTF-16 with its mark", "(made below)", true, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one file path, so the previous row's file is removed before this row
        // runs.
        QFile::remove(home.file(QStringLiteral("vyrn/vyrn.json")));
        QByteArray bytes = row.file;
        // The UTF-16 row is built here: an FF FE mark followed by the text's UTF-16 code units in
        // the machine's byte order.
        if (QByteArray(row.name).startsWith("UTF-16")) {
            const QString text = QStringLiteral(R"({"Enabled":false})");
            bytes =
                QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        // An empty initialiser gives a null array, which means no file is written. The whitespace
        // row is not null, so its bytes are written.
        if (!bytes.isNull()) {
            ASSERT_TRUE(writeCfg(bytes));
        }
        // Reset before each Load so that the check on DISABLEVYRN shows only what this row's file
        // set.
        DISABLEVYRN.store(false);
        auto t = table();
        EXPECT_EQ(t->Load(), row.result);
        EXPECT_EQ(t->getloaded(), row.result);
        EXPECT_EQ(t->getEnabled(), row.enabled);
        EXPECT_EQ(DISABLEVYRN.load(), !row.enabled);
        EXPECT_EQ(entriesOf(*t), row.entries);
        EXPECT_EQ(t->getKeepErrors(), row.keepErrors);
        EXPECT_EQ(t->getMaxErrors(), row.maxErrors);
        // Entries made on demand afterwards are on and take the table's MaxErrors.
        EXPECT_TRUE(t->GetClass(QStringLiteral("tNew.3"))->getenable());
        // Entries made on demand, dotted names included, are switched on and take the table's
        // MaxErrors. In the lower-case row that value is 7.
        EXPECT_EQ(t->GetClass(QStringLiteral("tNew"))->getMaxErrors(), row.maxErrors);
    }
}

TEST_F(LogCfgTest, SaveWritesTheTableInDeclarationOrder)
{
    auto t = table();
    t->setKeepErrors(true);
    t->setLastReset(45000.5);
    t->setLastError(0);
    for (const char* key : {"tZV", "txIcons"}) {
        tLogClassCFG* e = t->GetClass(QString::fromLatin1(key));
        e->setLastReset(45000.25);
        e->setMaxErrors(10);
    }
    t->GetClass(QStringLiteral("txIcons"))->setenable(false);
    ASSERT_TRUE(t->Save());
    // The saved text must match the golden file byte for byte, so member order and number
    // formatting both count.
    expectGoldenFile(QStringLiteral("serializer/logcfg.json"), readFile(t->fn));

    // What was saved loads back into a fresh table.
    auto back = table();
    ASSERT_TRUE(back->Load());
    // Both the switched-off flag and MaxErrors 10 survive the round trip; entriesOf does not show
    // LastReset.
    EXPECT_EQ(entriesOf(*back), (QStringList {"tZV:on:10", "txIcons:off:10"}));
    EXPECT_TRUE(back->getKeepErrors());
}

// tTwo keeps at most 2 records, so of e1, e2 and e3 only the newest two remain. The warning is not
// kept. The dotted name, tNone (MaxErrors 0) and tOther (no entry) leave the table's count at the
// three tTwo errors.
TEST_F(LogCfgTest, KeepingErrors)
{
    ASSERT_TRUE(
        writeCfg(R"({"KeepErrors":true,"classes":[{"OwnerClass":"tTwo","MaxErrors":2},{"OwnerClass":"tNone"}]})"));
    auto t = table();
    ASSERT_TRUE(t->Load());
    const int error = 3, warning = 2;
    for (const char* m : {"e1", "e2", "e3"})
        t->HandleMessage({}, QString::fromLatin1(m), error, 0, {}, QStringLiteral("tTwo"), QByteArray(m));
    t->HandleMessage({}, QStringLiteral("w"), warning, 0, {}, QStringLiteral("tTwo"), {});
    t->HandleMessage({}, QStringLiteral("per object"), error, 0, {}, QStringLiteral("tTwo.1"), {});
    t->HandleMessage({}, QStringLiteral("nothing kept"), error, 0, {}, QStringLiteral("tNone"), {});
    t->HandleMessage({}, QStringLiteral("no entry"), error, 0, {}, QStringLiteral("tOther"), {});

    tLogClassCFG* two = t->entries().value(QStringLiteral("tTwo"));
    ASSERT_TRUE(two);
    QStringList kept;
    for (tLogMsg* m : std::as_const(two->Errors))
        kept << m->Msg + u'/' + QString::fromLatin1(m->MsgData) + u'/' + m->ownerclass;
    EXPECT_EQ(kept, (QStringList {"e2/e2/tTwo", "e3/e3/tTwo"}));
    EXPECT_EQ(two->GetErrorCount(), 2);
    EXPECT_EQ(t->getErrorCount(), 3);
    EXPECT_GT(t->getLastError().value, 0);
    EXPECT_EQ(t->entries().value(QStringLiteral("tNone"))->GetErrorCount(), 0);

    // With KeepErrors off, a further error does not raise the count.
    t->setKeepErrors(false);
    t->HandleMessage({}, QStringLiteral("off"), error, 0, {}, QStringLiteral("tTwo"), {});
    EXPECT_EQ(t->getErrorCount(), 3);
}

// MsgData is published as an array of ints with each byte read unsigned: 0x80 reads as 128, 0xFF
// as 255 and 'z' as 122. Setting the array writes bytes back, so 104 and 105 become "hi".
TEST_F(LogCfgTest, AKeptRecordPublishesItsMessageDataByteForByte)
{
    ASSERT_TRUE(writeCfg(R"({"KeepErrors":true,"classes":[{"OwnerClass":"tTwo","MaxErrors":2}]})"));
    auto t = table();
    ASSERT_TRUE(t->Load());
    const QByteArray data("\x00\x01\x7F\x80\xFFz", 6);
    t->HandleMessage({}, QStringLiteral("binary"), 3, 0, {}, QStringLiteral("tTwo"), data);
    tLogClassCFG* two = t->entries().value(QStringLiteral("tTwo"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->Errors.size(), 1);
    tLogMsg* kept = two->Errors.first();

    const PropInfo* p = kept->classInfo().property(u"MsgData");
    ASSERT_NE(p, nullptr) << "published";
    EXPECT_EQ(p->type->kind, TypeKind::DynArray);
    EXPECT_EQ(p->get(kept).to<std::vector<int>>(), (std::vector<int> {0, 1, 127, 128, 255, 122}));

    ASSERT_TRUE(p->set(kept, TValue::from(std::vector<int> {104, 105, 0, 255})));
    EXPECT_EQ(kept->MsgData, QByteArray("hi\x00\xFF", 4));
}

TEST_F(LogCfgTest, KeepingErrorsFromManyThreads)
{
    ASSERT_TRUE(writeCfg(R"({"KeepErrors":true,"classes":[{"OwnerClass":"tBusy","MaxErrors":4}]})"));
    auto t = table();
    ASSERT_TRUE(t->Load());
    tLogClassCFG* busy = t->entries().value(QStringLiteral("tBusy"));
    ASSERT_TRUE(busy);
    std::atomic<bool> stop {false};
    // The reader holds listLock while it walks Errors, as the eight writers add to and trim that
    // same list.
    std::thread reader([&] {
        while (!stop.load()) {
            std::lock_guard lock(busy->listLock);
            for (tLogMsg* m : std::as_const(busy->Errors))
                (void)m->Msg.size();
            (void)t->getLastError();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 500; ++i)
                t->HandleMessage({}, QStringLiteral("e%1.%2").arg(w).arg(i), 3, 0, {}, QStringLiteral("tBusy"), {});
        });
    for (std::thread& th : writers)
        th.join();
    stop.store(true);
    reader.join();
    // All 4000 errors count, yet with MaxErrors 4 only four records stay in the list.
    EXPECT_EQ(t->getErrorCount(), 8 * 500);
    EXPECT_EQ(busy->GetErrorCount(), 4);
}
