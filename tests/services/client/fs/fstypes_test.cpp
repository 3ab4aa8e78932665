// The file service's data types on their own: path-map lines and conversions, the lookup of a
// listing with its parent and child links, the local copy's comparisons with the server's write
// time, folder steps, time texts and the confinement of local paths.
#include "core/reflection/reflect.h"
#include "core/persistence/xj.h"
#include "services/client/fs/fspath.h"
#include "services/client/fs/fstime.h"
#include "services/client/fs/tbsfile.h"
#include "services/client/fs/tbsfilelist.h"
#include "services/client/fs/tbspathmap.h"
#include "services/client/icons/txicons.h"
#include "core/reflection/registry.h"
#include "tests/support/recordinglog.h"
#include "tests/support/smallfs.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Builds a bare entry from its full name, its parent path and its root flag. In the list test the
// entries are handed to the list and never deleted here; the other tests hold them in a
// unique_ptr.
tbsFile* entry(const QString& full, const QString& parent, bool isRoot = false)
{
    tbsFile* f = newObject<tbsFile>();
    f->FullFN = full;
    f->Parent = parent;
    f->isRoot = isRoot;
    return f;
}
} // namespace

// Each row becomes one line ending in CRLF, split at its first '='. So "a=b=c" gives URL "a" and
// Path "b=c", and a line with no '=' still makes one item, with both fields empty.
TEST(PathMapTest, LinesGiveAddressAndServerPath)
{
    struct Row {
        const char* name;
        QString line;
        QString url, path;
    };
    const std::vector<Row> rows {
        {"address and folder", QStringLiteral("/api/files=E:\\store"), QStringLiteral("/api/files"),
         QStringLiteral("E:\\store")},
        {"no equals sign", QStringLiteral("just text"), QString(), QString()},
        {"later equals stays in the path", QStringLiteral("a=b=c"), QStringLiteral("a"), QStringLiteral("b=c")},
        {"empty address", QStringLiteral("=E:\\x"), QString(), QStringLiteral("E:\\x")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh map for each row, so getcount() counts that row's line alone.
        std::unique_ptr<tbsPathMap> map(newObject<tbsPathMap>());
        map->setPathMapS(row.line + QStringLiteral("\r\n"));
        ASSERT_EQ(map->getcount(), 1);
        EXPECT_EQ(map->pm(0)->URL, row.url);
        EXPECT_EQ(map->pm(0)->Path, row.path);
    }
}

TEST(PathMapTest, ConversionsApplyEachEntryOnceInOrder)
{
    std::unique_ptr<tbsPathMap> map(newObject<tbsPathMap>());
    // The second line has no CRLF of its own and still counts; getPathMapS() writes every entry
    // back ending in CRLF.
    map->setPathMapS(QStringLiteral("/api/files=E:\\store\r\n/api/icons=E:\\icons"));
    EXPECT_EQ(map->getcount(), 2);
    EXPECT_EQ(map->getPathMapS(), QStringLiteral("/api/files=E:\\store\r\n/api/icons=E:\\icons\r\n"));
    // Only the first occurrence of an address is replaced.
    EXPECT_EQ(map->toPath(QStringLiteral("/API/files/a/api/files/b.txt")),
              QStringLiteral("E:\\store\\a\\api\\files\\b.txt"));
    // The stored path is matched regardless of case ("e:\\STORE" against "E:\\store") and
    // backslashes become slashes, giving "/api/files/a/b.txt". In the toPath check above,
    // "/API/files" was matched the same way, and every slash after it turned into a backslash,
    // including those of the second "/api/files".
    EXPECT_EQ(map->toURL(QStringLiteral("e:\\STORE\\a\\b.txt")), QStringLiteral("/api/files/a/b.txt"));
    // RemoveRoot keeps the separator after the mapped path; the mapped path alone leaves just
    // "\\".
    EXPECT_EQ(map->RemoveRoot(QStringLiteral("E:\\store\\a.txt")), QStringLiteral("\\a.txt"));
    EXPECT_EQ(map->RemoveRoot(QStringLiteral("E:\\store")), QStringLiteral("\\"));
    // An index past the last entry gives nullptr.
    EXPECT_EQ(map->pm(2), nullptr);
}

TEST(FileListTest, LookupKeysParentsAndRoot)
{
    std::unique_ptr<tbsFileList> list(newObject<tbsFileList>());
    // The entries cover every case the lookup meets: sub and twin differ only in case and a
    // trailing separator, and file names its parent in other case than sub. orphan's parent is not
    // in the list, nameless has no path, and web ends in '/'.
    tbsFile* root = entry(QStringLiteral("E:\\data"), QStringLiteral("E:"), true);
    tbsFile* sub = entry(QStringLiteral("E:\\data\\Sub\\"), QStringLiteral("E:\\data"));
    tbsFile* twin = entry(QStringLiteral("e:\\DATA\\sub"), QStringLiteral("E:\\data")); // same key as sub
    tbsFile* file = entry(QStringLiteral("E:\\data\\Sub\\f.txt"), QStringLiteral("E:\\data\\sub"));
    tbsFile* orphan = entry(QStringLiteral("E:\\other\\g.txt"), QStringLiteral("E:\\other"));
    tbsFile* nameless = entry(QString(), QStringLiteral("E:\\data"));
    tbsFile* web = entry(QStringLiteral("E:/web/"), QStringLiteral("E:"));
    for (tbsFile* f : {root, sub, twin, file, orphan, nameless, web})
        list->getfiles()->Add(f);
    // UpdateLookup builds the keys and the parent and child links that the checks below read.
    list->UpdateLookup();

    // RootItem is the entry added with isRoot set.
    EXPECT_EQ(list->RootItem, root);
    struct Row {
        const char* name;
        QString path;
        tbsFile* found;
    };
    // Keys ignore case and one trailing separator of either kind; "sub" with two trailing
    // backslashes finds nothing. An empty path finds nothing, although nameless has an empty name.
    const std::vector<Row> rows = {
        {"the first entry of a key stays", QStringLiteral("e:\\data\\sub"), sub},
        {"one trailing \\ is ignored", QStringLiteral("E:\\DATA\\SUB\\"), sub},
        {"one trailing / is ignored", QStringLiteral("E:\\data\\sub/"), sub},
        {"two trailing \\ are not", QStringLiteral("E:\\data\\sub\\\\"), nullptr},
        {"an entry with a trailing /, without it", QStringLiteral("E:/web"), web},
        {"an entry with a trailing /, as it is", QStringLiteral("E:/web/"), web},
        {"an entry with a trailing /, with \\ after it", QStringLiteral("E:/WEB/\\"), web},
        {"no path", QString(), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(list->lookup(row.path), row.found);
    }
    // The parent is found through the lookup, so file's "E:\\data\\sub" reaches sub; orphan's
    // "E:\\other" is not listed and gives nullptr.
    EXPECT_EQ(file->getparentItem(), sub);
    EXPECT_EQ(orphan->getparentItem(), nullptr);
    EXPECT_EQ(sub->children(), (QList<tbsFile*> {file}));
    // Children come in the order of adding. twin and nameless are root's children, since their
    // parent is "E:\\data", even though twin lost its key to sub.
    EXPECT_EQ(root->children(), (QList<tbsFile*> {sub, twin, nameless}));
    // An entry added to the list reports that list as its owner.
    EXPECT_EQ(file->getowner(), list.get());

    // A second run adds no child twice.
    list->UpdateLookup();
    // Running UpdateLookup again left sub with its one child, not two.
    EXPECT_EQ(sub->children().size(), 1);
}

TEST(FileTest, StripGivesFolderSteps)
{
    std::unique_ptr<tbsFile> f(entry(QStringLiteral("E:\\data\\x\\f.txt"), QString()));
    QStringList lines {QStringLiteral("old")};
    // Strip replaces the old lines with one "relative=name" line for each step below the base.
    // "E:\\data\\x\\f.txt" below "E:\\data" gives "x\\=x" for the folder and "x\\f.txt=f.txt" for
    // the file.
    f->Strip(lines, QStringLiteral("E:\\data"));
    EXPECT_EQ(lines, (QStringList {QStringLiteral("x\\=x"), QStringLiteral("x\\f.txt=f.txt")}));
}

TEST(FileTest, TimeTextsParseOrRaise)
{
    std::unique_ptr<tbsFile> f(newObject<tbsFile>());
    f->svWriteTime = fstime::fromText(QStringLiteral("2024-02-29 23:59:58.123"));
    f->WriteTimeS = fstime::toText(f->svWriteTime);
    EXPECT_EQ(f->WriteTimeS, QStringLiteral("2024-02-29 23:59:58.123"));
    // getWriteTime reads WriteTimeS, so the text written from svWriteTime gives back the same
    // millisecond.
    EXPECT_EQ(fstime::wallMs(f->getWriteTime()), fstime::wallMs(f->svWriteTime));
    f->AccessTimeS = QStringLiteral("yesterday");
    // getAccessTime parses AccessTimeS and lets fromText's runtime_error through on text it cannot
    // read.
    EXPECT_THROW(f->getAccessTime(), std::runtime_error);
}

TEST(FileTest, JsonFormRoundTripsTimesToTheMillisecond)
{
    std::unique_ptr<tbsFile> f(newObject<tbsFile>());
    f->FullFN = QStringLiteral("S:\\zelvo\\files\\a.txt");
    f->svWriteTime = fstime::fromText(QStringLiteral("2023-10-29 02:30:00.007"));
    // Five billion does not fit in 32 bits, so the round trip shows that Size keeps all 64 bits.
    f->Size = 5'000'000'000LL;
    const QString json = xj(f.get(), true);
    std::unique_ptr<tbsFile> back(newObject<tbsFile>());
    ASSERT_TRUE(xjtoObject(json, back.get(), true));
    EXPECT_EQ(back->FullFN, f->FullFN);
    EXPECT_EQ(back->Size, f->Size);
    EXPECT_EQ(fstime::wallMs(back->svWriteTime), fstime::wallMs(f->svWriteTime));
    // f's delim was never set here, yet the object read back has "\\".
    EXPECT_EQ(back->delim, QStringLiteral("\\"));
}

TEST(LocalFileTest, ComparesWithTheServerWriteTime)
{
    TestHome home;
    const QString path = home.file(QStringLiteral("copy.bin"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    out.close();
    const TDateTime stamp = fstime::fromText(QStringLiteral("2024-05-01 10:00:00.500"));
    // The local copy gets a known write time with a half-millisecond part, so the rows below can
    // shift the server's time against it.
    ASSERT_TRUE(fstime::setFileWriteTime(path, stamp));

    std::unique_ptr<tbsFile> f(newObject<tbsFile>());
    // getLocal gives the local side of f, linked back to it through ServerFile.
    tbsLocalFile* local = f->getLocal();
    EXPECT_EQ(local->ServerFile, f.get());
    local->FullFN = path;
    struct Row {
        const char* name;
        double offsetMs;
        bool older, newer, same;
    };
    const std::vector<Row> rows {
        {"equal", 0, false, false, true},
        {"half a millisecond apart", 0.5, false, false, true},
        {"server a second newer", 1000, true, false, false},
        {"server a second older", -1000, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // TDateTime counts days, so the offset is divided by 86,400,000 ms: +1000 ms adds about
        // 1.157e-5. Half a millisecond either way still counts as the same time, and a newer
        // server time makes the local copy older.
        f->svWriteTime = TDateTime(stamp.value + row.offsetMs / 86400000.0);
        EXPECT_EQ(local->getisOlder(), row.older);
        EXPECT_EQ(local->getisNewer(), row.newer);
        EXPECT_EQ(local->getisSame(), row.same);
    }
    // With no file behind it, the local copy does not exist, is not the same, and has size 0 and
    // write time 0, "no time".
    local->FullFN = home.file(QStringLiteral("missing.bin"));
    EXPECT_FALSE(local->getExists());
    EXPECT_FALSE(local->getisSame());
    EXPECT_EQ(local->getsize(), 0);
    EXPECT_EQ(local->getWriteTime().value, 0);
}

TEST(LocalFileTest, RelativePathsStayBelowTheLocalRoot)
{
    struct Row {
        const char* name;
        QString server;
        QString expected; // relative to the local root; empty: refused
    };
    const std::vector<Row> rows {
        {"below the root", QStringLiteral("E:\\Store\\Sub\\File.TXT"), QStringLiteral("sub/file.txt")},
        {"parent step", QStringLiteral("E:\\store\\..\\..\\etc\\passwd"), QString()},
        {"outside the root", QStringLiteral("E:\\other\\f.txt"), QString()},
        {"empty step", QStringLiteral("E:\\store\\a\\\\b.txt"), QString()},
        {"colon inside", QStringLiteral("E:\\store\\a:b.txt"), QString()},
        {"control character", QStringLiteral("E:\\store\\a\tb.txt"), QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tbsFile> f(entry(row.server, QString()));
        // The server root "e:\\store" is removed regardless of case, and the rest is put under
        // "/tmp/cache" in lower case with slashes. So "E:\\Store\\Sub\\File.TXT" gives
        // "/tmp/cache/sub/file.txt".
        const QString got = f->getLocal()->SetPathRelative(QStringLiteral("/tmp/cache"), QStringLiteral("e:\\store"));
        EXPECT_EQ(got, row.expected.isEmpty() ? QString() : QStringLiteral("/tmp/cache/") + row.expected);
        // A refused path returns an empty string and sets error; an accepted one leaves error
        // empty.
        EXPECT_EQ(f->getLocal()->error.isEmpty(), !row.expected.isEmpty());
    }
}

TEST(LocalPathTest, ConfinementTable)
{
    struct Row {
        const char* name;
        QString relative;
        bool accepted;
    };
    // The rows refuse parent steps, segments made only of dots, absolute paths, drive letters,
    // empty segments, empty input, NUL and wildcards, and accept backslashes as separators.
    const std::vector<Row> rows {
        {"plain", QStringLiteral("IOT/settings.svg"), true},
        {"backslashes", QStringLiteral("IOT\\ui\\org.svg"), true},
        {"parent step", QStringLiteral("../x.exe"), false},
        {"dots only", QStringLiteral("a/.../b"), false},
        {"absolute", QStringLiteral("/etc/passwd"), false},
        {"drive", QStringLiteral("C:\\x"), false},
        {"empty segment", QStringLiteral("a//b"), false},
        {"empty", QString(), false},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
        {"star", QStringLiteral("a*.svg"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        const QString got = fspath::confined(QStringLiteral("/home/x/xicons"), row.relative, &why);
        // Acceptance shows twice: a non-empty result and an empty reason, so each row checks both.
        EXPECT_EQ(!got.isEmpty(), row.accepted) << got.toStdString();
        EXPECT_EQ(why.isEmpty(), row.accepted);
        if (row.accepted) {
            EXPECT_TRUE(got.startsWith(QStringLiteral("/home/x/xicons/")));
        }
    }
}

TEST(FileServiceClassesTest, CreatedByNameFullAndBare)
{
    TestHome home;
    // A class of a static library registers when its object file is linked in.
    ASSERT_EQ(&txIcons::staticClass(), findClass(u"txIcons"));
    // Each name is created both full and bare, and must report its own class name.
    for (const char* name : {"tbsFile", "tbsFileList", "tbsLocalFile", "tbsPathMap", "tbsPathMapItem", "TBsFilePath",
                             "txFS", "txFSOPtions", "txIcons", "txIcon"}) {
        SCOPED_TRACE(name);
        for (bool bare : {false, true}) {
            std::unique_ptr<TObject> o(createObjectByName(QString::fromLatin1(name), bare));
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->ClassName(), QString::fromLatin1(name));
        }
    }
    // A full client has its options and no connection yet.
    std::unique_ptr<TObject> fs(createObjectByName(u"txFS"));
    auto* client = dynamic_cast<txFS*>(fs.get());
    ASSERT_NE(client, nullptr);
    ASSERT_NE(client->Options, nullptr);
    EXPECT_TRUE(client->Options->AutoCreateLookup);
    EXPECT_EQ(client->Options->getURLStart(), QStringLiteral("https://"));
    EXPECT_FALSE(client->Ready);
    EXPECT_EQ(client->getActiveRoot(), nullptr);
    // doroot raises runtime_error while there is no active root.
    EXPECT_THROW(client->doroot(QStringLiteral("a")), std::runtime_error) << "no active root before a connect";
}

// The path map's file on a full disk (a small file system of the test's own): false, the reason
// logged with the system's words, the old file byte for byte; with room again it is written.
TEST(PathMapTest, AFullDiskLeavesTheOldFileAndSaysWhy)
{
    SmallFileSystem fs;
    QString why;
    // The small file system holds 256 KiB; where it cannot be set up, the test is skipped with the
    // reason.
    if (!fs.start(256 * 1024, &why))
        GTEST_SKIP() << why.toStdString();
    std::unique_ptr<tbsPathMap> map(newObject<tbsPathMap>());
    map->fn = fs.file(QStringLiteral("pathmap.txt"));
    QString lines;
    // A line takes 24 to 28 bytes, so 400 lines come to over 10 KB, more than even the 4096 free
    // bytes of the second round.
    for (int i = 0; i < 400; ++i)
        lines += QStringLiteral("/api/files%1=E:\\store\\%1\r\n").arg(i); // more than a page
    map->setPathMapS(lines);
    const QByteArray old = "/api/files=E:\\old\r\n";
    ASSERT_TRUE(writeFile(map->fn, old));
    for (const qint64 free : {qint64(0), qint64(4096)}) {
        SCOPED_TRACE(free);
        ASSERT_TRUE(fs.leaveFree(free));
        // A log installed for this round alone, so the one error counted is this save's.
        InstalledLog log;
        EXPECT_FALSE(map->save());
        EXPECT_EQ(readFile(map->fn), old);
        ASSERT_EQ(log.errors().size(), 1);
        EXPECT_TRUE(log.errors().first().endsWith(QLatin1String(": No space left on device")))
            << log.errors().first().toStdString();
    }
    // Removing the filler frees the room that leaveFree had taken, so the next save succeeds.
    ASSERT_TRUE(QFile::remove(fs.file(QStringLiteral("filler"))));
    EXPECT_TRUE(map->save());
    EXPECT_EQ(readFile(map->fn), lines.toUtf8());
    // After both failed saves and the good one, pathmap.txt is the only file left on the disk.
    EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("pathmap.txt")});
}
