// The file-service client against the file and icon service fixture on loopback: the path map
// and active root, listings into entries, newer-only downloads stamped with the server's write
// time (also across a daylight-saving change and a change of time zone), uploads read back,
// the file-server registry, local paths kept below their root, size caps and an unreachable
// service.
#include "services/client/fs/txfs.h"

#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "services/client/fs/fstime.h"
#include "services/client/base/txdatastatus.h"
#include "services/client/fs/txfsinfo.h"
#include "tests/core/persistence/facadelog.h"
#include "tests/services/client/fs/fsclientsuite.h"
#include "tests/support/refusingport.h"
#include "tests/support/smallfs.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>

namespace {
// Sets a file's modification time to the given UTC instant. It returns false when the file cannot
// be opened or the time cannot be set, and because of the && the time is only set on a file that
// opened.
bool setUtcWriteTime(const QString& path, const QDateTime& utc)
{
    QFile f(path);
    // QFile::setFileTime works on an open file; opening read-only leaves the contents untouched,
    // so only the time changes.
    return f.open(QIODevice::ReadOnly) && f.setFileTime(utc, QFileDevice::FileModificationTime);
}

// Sets TZ for the process for its lifetime.
class TimeZone {
public:
    // Members initialize in declaration order, m_had then m_old, so the previous TZ is captured
    // before set() replaces it.
    explicit TimeZone(const char* tz) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) { set(tz); }
    // Puts back the TZ the process had before, or removes it if there was none, so later tests see
    // the zone they started with.
    ~TimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        // tzset makes the C library reread TZ; without it, conversions after the restore could
        // still use the test's zone.
        tzset();
    }
    // Can be called mid-test to move the process to another zone; the destructor still restores
    // the value saved at construction, not the one replaced here.
    void set(const char* tz)
    {
        qputenv("TZ", tz);
        tzset();
    }

private:
    // Whether TZ existed at construction; qgetenv gives an empty value both for an unset TZ and an
    // empty one, so only this flag tells them apart.
    bool m_had;
    QByteArray m_old;
};

// The local form of the fixture's "/files" root, as the path map read at connect reports it;
// several expected paths are built from it.
const QString FilesRoot = QStringLiteral("S:\\zelvo\\files");
// The client's own 100 ms inactivity limit is not what the transfer tests check: a busy machine
// can keep the fixture quiet that long.
constexpr int kRoomyMs = 10000;
} // namespace

// Tests here use the suite's fixture(), home and log, and each places its own files on the server
// with serverFile before connecting.
class FsClientTest : public FsClientSuite {
protected:
    // The fixture's address with a query of the test's own, so that each test has its own
    // record in the process-wide registry.
    QString address() const
    {
        // Example: in the first test the address ends in
        // "?t=ConnectReadsThePathMapAndTakesItsFirstEntryAsRoot".
        return fixture().base() + QStringLiteral("?t=") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Ownership of the new service passes to the caller, so it is destroyed when the test's
    // pointer goes out of scope.
    std::unique_ptr<txFS> connect(const QString& uri)
    {
        std::unique_ptr<txFS> fs(newService<txFS>(uri));
        return fs;
    }
};

TEST_F(FsClientTest, ConnectReadsThePathMapAndTakesItsFirstEntryAsRoot)
{
    auto fs = connect(address());
    ASSERT_TRUE(fs->Ready) << fs->geterror().toStdString();
    EXPECT_TRUE(fs->geterror().isEmpty());
    // 100 is the client's default timeout; this test does not call setTimeout, unlike the transfer
    // tests.
    EXPECT_EQ(fs->gettimeout(), 100);
    EXPECT_EQ(fs->Status->getState(), txDataState::xdsLive);
    ASSERT_EQ(fs->getPathMap()->getcount(), 2);
    const QString host = QStringLiteral("https://127.0.0.1:%1").arg(fixture().port());
    // The map holds one "URL=local path" line per root, with the fixture's host and port in front;
    // the first line, /files, becomes the active root.
    EXPECT_EQ(fs->getPathMap()->Pathmap,
              (QStringList {host + QStringLiteral("/files=S:\\zelvo\\files"),
                            host + QStringLiteral("/icons=S:\\zelvo\\icons")}));
    ASSERT_NE(fs->getActiveRoot(), nullptr);
    EXPECT_EQ(fs->getActiveRoot()->URL, host + QStringLiteral("/files"));
    EXPECT_EQ(fs->getActiveRoot()->Path, FilesRoot);
    // Connect asks for the path map exactly once.
    EXPECT_EQ(fixture().count("GetPathMap"), 1);

    // Paths relative to the root.
    EXPECT_EQ(fs->doroot(QStringLiteral("a\\b.txt")), QStringLiteral("S:\\zelvo\\files\\a\\b.txt"));
    // An empty relative path yields the root itself, with no trailing delimiter.
    EXPECT_EQ(fs->doroot(QString()), FilesRoot);
    // The root is matched regardless of case. The part below it, "Sub\File.TXT", is lower-cased
    // and joined to the cache folder with forward slashes, giving "C:/cache/sub/file.txt".
    EXPECT_EQ(fs->GetLocalFn(QStringLiteral("S:\\ZELVO\\Files\\Sub\\File.TXT"), QStringLiteral("C:\\cache")),
              QStringLiteral("C:/cache/sub/file.txt"));
    // The server directory is the root with its last step removed: "S:\zelvo\files" gives
    // "S:\zelvo".
    EXPECT_EQ(fs->GetServerDir(), QStringLiteral("S:\\zelvo"));
    EXPECT_EQ(fs->GetDelim(), QStringLiteral("\\"));
}

TEST_F(FsClientTest, RegistryCountsConnectionsPerAddress)
{
    const QString uri = address();
    auto first = connect(uri);
    ASSERT_TRUE(first->Ready);
    // The registry keeps one record per address; the test's own query keeps this record free of
    // other tests' connections.
    txfsServerInfo* rec = xfsInfo().GetServer(uri);
    EXPECT_EQ(rec->getConnections(), 1);
    EXPECT_EQ(rec->errorLines(), QStringList {QString()}) << "a successful connect appends one empty error line";
    // The count includes empty lines, so one successful connect gives 1.
    EXPECT_EQ(rec->getErrorCount(), 1);
    EXPECT_EQ(rec->xClass, QStringLiteral("txFS"));
    EXPECT_EQ(rec->name, uri);
    EXPECT_EQ(rec->getIP(), QString());
    EXPECT_TRUE(xInfo().Infos().contains(rec)) << "every record is an entry of the info registry";

    // The same address written in capitals shares the record.
    auto second = connect(uri.toUpper());
    ASSERT_TRUE(second->Ready) << second->geterror().toStdString();
    // Upper-casing the whole address, query included, still finds the same record. Its connection
    // count rises to 2 instead of a second record starting at 1.
    EXPECT_EQ(xfsInfo().GetServer(uri.toUpper()), rec);
    EXPECT_EQ(rec->getConnections(), 2);

    // Service lines are kept as given, the empty one included.
    first->AddClientInfo(QStringLiteral("xIcons - IOT"));
    first->AddClientInfo(QString());
    EXPECT_EQ(rec->serviceLines(), (QStringList {QStringLiteral("xIcons - IOT"), QString()}));
    // getServices ends every line with CRLF, so the two lines give the text followed by an empty
    // line: "xIcons - IOT\r\n\r\n".
    EXPECT_EQ(rec->getServices(), QStringLiteral("xIcons - IOT\r\n\r\n"));
}

TEST_F(FsClientTest, ListingGivesEntriesWithSizesTimesAndLinks)
{
    // One file directly in list and one inside Sub, so parent links are checked at both depths.
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("list/a.txt")), "hello"));
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("list/Sub/b.bin")), QByteArray(1000, 'b')));
    // The milliseconds in this time check that the listing carries sub-second write times through
    // to the entry.
    ASSERT_TRUE(setUtcWriteTime(serverFile(QStringLiteral("list/a.txt")),
                                QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)));
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);

    std::unique_ptr<tbsFileList> list(
        fs->GetItems(QStringLiteral("list"), QStringLiteral("*"), true, true, true, true));
    ASSERT_NE(list, nullptr);
    QStringList names;
    for (int i = 0; i < list->count(); ++i) {
        names << (*list)[i]->FullFN;
        // Each listed entry points back to the service that listed it.
        EXPECT_EQ((*list)[i]->fsx, fs.get());
    }
    // The root comes first, then an ordinal order of full names. "Sub" and its file sort before
    // "a.txt" because 'S' precedes 'a'.
    EXPECT_EQ(names,
              (QStringList {QStringLiteral("S:\\zelvo\\files\\list"), QStringLiteral("S:\\zelvo\\files\\list\\Sub"),
                            QStringLiteral("S:\\zelvo\\files\\list\\Sub\\b.bin"),
                            QStringLiteral("S:\\zelvo\\files\\list\\a.txt")}));
    // lookup ignores case: the drive letter and the folder are written differently from the listed
    // name and still match.
    tbsFile* a = list->lookup(QStringLiteral("s:\\zelvo\\files\\LIST\\a.txt"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->Exists);
    EXPECT_FALSE(a->IsDir);
    EXPECT_EQ(a->Size, 5);
    EXPECT_EQ(a->ext, QStringLiteral(".txt"));
    EXPECT_EQ(a->Justfn, QStringLiteral("a.txt"));
    // Compared as wall-clock milliseconds, so the entry's time and the server file's own time must
    // agree to the millisecond.
    EXPECT_EQ(fstime::wallMs(a->svWriteTime),
              fstime::wallMs(fstime::fileWriteTime(serverFile(QStringLiteral("list/a.txt")))));
    // WriteTimeS is the text form of the same svWriteTime.
    EXPECT_EQ(a->WriteTimeS, fstime::toText(a->svWriteTime));
    // The root item is the first entry, and a.txt, directly below list, has it as parent.
    EXPECT_EQ(list->RootItem, (*list)[0]);
    EXPECT_EQ(a->getparentItem(), list->RootItem);
    tbsFile* b = list->lookup(QStringLiteral("S:\\zelvo\\files\\list\\sub\\b.bin"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Size, 1000);
    // Sub has b.bin as its only child.
    EXPECT_EQ(b->getparentItem()->children(), QList<tbsFile*> {b});

    // With these flags GetFiles lists the root and the one file directly in list, leaving out Sub
    // and the file below it.
    std::unique_ptr<tbsFileList> files(fs->GetFiles(QStringLiteral("list"), false, true));
    EXPECT_EQ(files->count(), 2) << "the root and a.txt";
    // GetFolders lists the root and Sub only.
    std::unique_ptr<tbsFileList> folders(fs->GetFolders(QStringLiteral("list"), true, true));
    EXPECT_EQ(folders->count(), 2) << "the root and Sub";
    // The names come back joined with CRLF; splitting gives three pieces.
    EXPECT_EQ(fs->GetAllNames(QStringLiteral("list"), true).split(QStringLiteral("\r\n")).size(), 3);
}

TEST_F(FsClientTest, DownloadsOnlyWhenTheServerCopyIsNewer)
{
    // The server name has mixed case; the local copy's name is expected in lower case below.
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("dl/Report.TXT")), "first"));
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);
    // Downloads without an explicit local name go below the active root's LocalPath. Without one
    // they fail, as a later test shows.
    fs->getActiveRoot()->LocalPath = home.file(QStringLiteral("local"));

    std::unique_ptr<tbsFile> entry(fs->GetFile(QStringLiteral("dl\\Report.TXT"), true));
    ASSERT_TRUE(entry->Exists);
    // download returns the entry itself.
    ASSERT_EQ(entry->download(true), entry.get());
    // The part below the root, "dl\Report.TXT", becomes "dl/report.txt" below LocalPath.
    const QString local = home.file(QStringLiteral("local/dl/report.txt"));
    EXPECT_TRUE(entry->Error.isEmpty()) << entry->Error.toStdString();
    EXPECT_TRUE(entry->downloaded);
    EXPECT_FALSE(entry->dlskipped);
    EXPECT_EQ(entry->getLocal()->FullFN, local);
    EXPECT_EQ(readFile(local), QByteArray("first"));
    // The copy is stamped with the server's write time, which is what lets the next newer-only
    // call skip it.
    EXPECT_EQ(fstime::wallMs(fstime::fileWriteTime(local)), fstime::wallMs(entry->svWriteTime));
    // getisSame reports the local copy equal to the server entry.
    EXPECT_TRUE(entry->getLocal()->getisSame());
    EXPECT_EQ(fixture().count("DownloadFile"), 1);

    // A second check fetches nothing.
    fs->Download(entry.get(), true);
    // The copy's time equals the server's, so nothing is fetched. The entry stays marked
    // downloaded, and the local entry is marked skipped.
    EXPECT_TRUE(entry->dlskipped);
    EXPECT_TRUE(entry->downloaded);
    EXPECT_TRUE(entry->getLocal()->Skipped);
    EXPECT_EQ(fixture().count("DownloadFile"), 1);

    // One second newer on the server: fetched, and stamped with the new time.
    const QDateTime later = QFileInfo(serverFile(QStringLiteral("dl/Report.TXT"))).lastModified().addSecs(1);
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("dl/Report.TXT")), "second"));
    ASSERT_TRUE(setUtcWriteTime(serverFile(QStringLiteral("dl/Report.TXT")), later.toUTC()));
    // A fresh listing is needed to carry the new server time; the old entry still holds the
    // earlier one.
    std::unique_ptr<tbsFile> newer(fs->GetFile(QStringLiteral("dl\\Report.TXT"), true));
    // This form names the local file itself instead of deriving it from LocalPath.
    fs->Download(newer.get(), local, true);
    EXPECT_FALSE(newer->dlskipped);
    EXPECT_EQ(readFile(local), QByteArray("second"));
    EXPECT_EQ(fstime::wallMs(fstime::fileWriteTime(local)), fstime::wallMs(newer->svWriteTime));
    EXPECT_EQ(fixture().count("DownloadFile"), 2);

    // The path form puts the root in front once and reads the entry first.
    std::unique_ptr<tbsFile> byPath(fs->Download(QStringLiteral("dl\\Report.TXT"), true, true));
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(byPath->FullFN, QStringLiteral("S:\\zelvo\\files\\dl\\Report.TXT"));
    // The entry is read from the service first, and the local copy already matches it, so no
    // download request follows.
    EXPECT_TRUE(byPath->dlskipped);
    EXPECT_EQ(fixture().count("DownloadFile"), 2);
}

TEST_F(FsClientTest, DownloadsNeverWriteThroughALinkInsideTheLocalRoot)
{
    // The server file that each row tries to write through a link.
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("dl/linked.txt")), "from the server"));
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);
    const QString localRoot = home.file(QStringLiteral("local"));
    fs->getActiveRoot()->LocalPath = localRoot;
    // A folder outside the local root whose files must stay unchanged. Both files in it get the
    // same content, so any write to either shows.
    const QString outside = home.file(QStringLiteral("outside"));
    const QByteArray before = "outside, must stay";
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/victim.txt"), before));
    // With the folder link, local/dl points at outside, so the download's name dl/linked.txt would
    // land on outside/linked.txt; this file detects that.
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/linked.txt"), before));

    struct Row {
        const char* name;
        QString link; // below the local root
        QString target;
    };
    // One row links a file named like the download; the other replaces the whole dl folder with a
    // link.
    const std::vector<Row> rows {
        {"file link", QStringLiteral("dl/linked.txt"), outside + QStringLiteral("/victim.txt")},
        {"folder link", QStringLiteral("dl"), outside},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty local root, so the previous row's link is gone before the
        // next one is made.
        QDir(localRoot).removeRecursively();
        const QString link = localRoot + u'/' + row.link;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(row.target, link));
        // Both Download forms are tried: one derives the local name from LocalPath, the other is
        // given it.
        for (const bool byEntry : {true, false}) {
            SCOPED_TRACE(byEntry ? "the entry's own local name" : "a local name given");
            std::unique_ptr<tbsFile> entry(fs->GetFile(QStringLiteral("dl\\linked.txt"), true));
            ASSERT_TRUE(entry->Exists);
            if (byEntry)
                fs->Download(entry.get(), false);
            else
                fs->Download(entry.get(), localRoot + QStringLiteral("/dl/linked.txt"), false);
            EXPECT_FALSE(entry->downloaded);
            EXPECT_TRUE(entry->Error.contains(QStringLiteral("is a symbolic link"))) << entry->Error.toStdString();
        }
        EXPECT_EQ(readFile(outside + QStringLiteral("/victim.txt")), before);
        EXPECT_EQ(readFile(outside + QStringLiteral("/linked.txt")), before);
        // The link itself is left in place, not replaced by a regular file.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
}

TEST_F(FsClientTest, EntriesThatCannotBeFetchedSayWhy)
{
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);

    // A path the server lacks gives an entry marked as not existing, not an exception.
    std::unique_ptr<tbsFile> missing(fs->GetFile(QStringLiteral("nowhere\\x.txt"), true));
    EXPECT_FALSE(missing->Exists);
    fs->Download(missing.get(), home.file(QStringLiteral("local/x.txt")), false);
    // Download checks Exists first and reports this text; no request is made.
    EXPECT_EQ(missing->Error, QStringLiteral("ServerFile is marked as does not exist"));

    // A hand-made entry below the root. In this test the active root has no LocalPath and no local
    // name is given, so there is nowhere to write.
    std::unique_ptr<tbsFile> nolocal(newObject<tbsFile>());
    nolocal->FullFN = FilesRoot + QStringLiteral("\\a.txt");
    nolocal->Exists = true;
    fs->Download(nolocal.get(), true);
    EXPECT_EQ(nolocal->Error, QStringLiteral("No filename specified and no local folder for pathmap"));
    // The same text is logged with the "Download = " prefix.
    EXPECT_TRUE(
        log.errors().contains(QStringLiteral("Download = No filename specified and no local folder for pathmap")))
        << log.errors().join(u'\n').toStdString();
    // None of these cases sent a download request.
    EXPECT_EQ(fixture().count("DownloadFile"), 0);

    // A file larger than the client takes.
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("big/big.bin")), QByteArray(4096, 'x')));
    // The file is 4096 bytes against a cap of 1000, so the transfer is cut off.
    fs->maxTransferBytes = 1000;
    std::unique_ptr<tbsFile> big(fs->GetFile(QStringLiteral("big\\big.bin"), true));
    const QString target = home.file(QStringLiteral("local/big.bin"));
    fs->Download(big.get(), target, false);
    // The error begins with "xfs.download ", then the target path and a space; the rest of the
    // text is not checked.
    EXPECT_TRUE(big->Error.startsWith(QStringLiteral("xfs.download ") + target + u' ')) << big->Error.toStdString();
    // The local entry carries the same error text as the server entry.
    EXPECT_EQ(big->getLocal()->error, big->Error);
    EXPECT_FALSE(QFileInfo::exists(target));

    // The part that arrived before the cap was hit replaces no earlier copy and leaves nothing.
    ASSERT_TRUE(writeFile(target, "earlier"));
    // The second attempt runs with an existing copy in place. The cut-off transfer must neither
    // overwrite it nor leave a partial or temporary file beside it.
    fs->Download(big.get(), target, false);
    EXPECT_FALSE(big->Error.isEmpty());
    EXPECT_EQ(readFile(target), "earlier");
    // Only big.bin remains in the folder, which rules out a leftover temporary file.
    EXPECT_EQ(QDir(home.file(QStringLiteral("local"))).entryList(QDir::Files), QStringList {QStringLiteral("big.bin")});
}

TEST_F(FsClientTest, ADownloadOntoAFullDiskLeavesTheOldFileAndSaysWhy)
{
    // Repeating a to z gives content that differs from the old copy from its first byte, so any
    // partial write would show in the comparison.
    const auto served = [](qsizetype size) {
        QByteArray bytes;
        for (qsizetype i = 0; i < size; ++i)
            bytes.append(char('a' + i % 26));
        return bytes;
    };
    // A settings-sized file arrives in one piece, a large one in pieces written as they come:
    // the disk fills at the first write or in the middle of the body.
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("dl/small.json")), served(8 * 1024)));
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("dl/large.bin")), served(64 * 1024)));
    const QByteArray old = "the copy fetched last time\n";
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);
    fs->getActiveRoot()->LocalPath = home.file(QStringLiteral("local"));

    struct Row {
        const char* name;
        QString file; // below dl on the server and in the local folder
        qint64 free; // left on a small file system of its own; -1: the test home and a size limit
        // The system's text for the failure; the entry's error and a log line must contain it.
        const char* reason;
    };
    // 8 KiB and 64 KiB files meet 0 or 4096 free bytes, or a 4096-byte file size limit. In each
    // row the room runs out before the body is complete.
    const std::vector<Row> rows = {
        {"a small file onto a full file system", QStringLiteral("small.json"), 0, "No space left on device"},
        {"a large file, 4 KiB left: the first page fits, the rest does not", QStringLiteral("large.bin"), 4096,
         "No space left on device"},
        {"a small file past a file size limit", QStringLiteral("small.json"), -1, "File too large"},
        {"a large file past a file size limit", QStringLiteral("large.bin"), -1, "File too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh small file system per row. Rows with free below zero create it but write to the
        // test home instead.
        SmallFileSystem small;
        QString folder = home.file(QStringLiteral("sized"));
        if (row.free >= 0) {
            // A row whose small file system cannot be started here is passed over.
            if (!small.startForRow(row.name))
                continue;
            folder = small.path();
        }
        const QString local = folder + u'/' + row.file;
        // The old copy is written before the space is taken away, so it fits.
        ASSERT_TRUE(writeFile(local, old));
        if (row.free >= 0) {
            // The filler that takes the space is removed further down to give the room back.
            ASSERT_TRUE(small.leaveFree(row.free)) << "free: " << small.freeBytes();
        }
        // Hidden and system files are listed too, so a leftover temporary file of any kind would
        // change the list.
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);

        std::unique_ptr<tbsFile> entry(fs->GetFile(QStringLiteral("dl\\") + row.file, true));
        ASSERT_TRUE(entry->Exists);
        {
            // The size limit lives only in this block, so it is lifted before the checks and
            // before the retry that must succeed.
            std::optional<FileSizeLimit> limit;
            if (row.free < 0) {
                limit.emplace(4096);
                ASSERT_TRUE(limit->set());
            }
            fs->Download(entry.get(), local, false);
        }
        EXPECT_EQ(readFile(local), old) << "the old file, byte for byte";
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), before)
            << "nothing left beside it";
        EXPECT_FALSE(entry->downloaded);
        EXPECT_TRUE(entry->Error.startsWith(QStringLiteral("xfs.download ") + local + u' '))
            << entry->Error.toStdString();
        EXPECT_TRUE(entry->Error.contains(QLatin1String(row.reason))) << entry->Error.toStdString();
        EXPECT_EQ(entry->getLocal()->error, entry->Error);
        // At least one logged error must name both the local path and the system's reason.
        bool logged = false;
        for (const QString& e : log.errors())
            logged = logged || (e.contains(local) && e.contains(QLatin1String(row.reason)));
        EXPECT_TRUE(logged) << log.errors().join(u'\n').toStdString();

        // With room again the same download goes through.
        if (row.free >= 0) {
            // Removing the filler gives the small file system its room back. For the size-limit
            // rows, the limit already ended with its block.
            ASSERT_TRUE(QFile::remove(small.file(QStringLiteral("filler"))));
        }
        // The same entry is downloaded again without a new listing; the cleared Error shows the
        // earlier failure is not kept.
        fs->Download(entry.get(), local, false);
        EXPECT_TRUE(entry->Error.isEmpty()) << entry->Error.toStdString();
        EXPECT_TRUE(entry->downloaded);
        EXPECT_EQ(readFile(local), readFile(serverFile(QStringLiteral("dl/") + row.file)));
    }
}

TEST_F(FsClientTest, ServerNamesNeverLeadOutOfTheLocalFolder)
{
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);
    // The local root is one level below box, so keep.txt sits just outside it.
    const QString localRoot = home.file(QStringLiteral("box/local"));
    fs->getActiveRoot()->LocalPath = localRoot;
    ASSERT_TRUE(writeFile(home.file(QStringLiteral("box/keep.txt")), "keep"));
    // A snapshot of every file below the test home, compared after all rows to show none was
    // written.
    const QStringList before = filesBelow(home.path());

    struct Row {
        const char* name;
        QString server;
    };
    // Every row names a server path that has no place below the local root, or one with a step
    // that is not a plain name.
    const std::vector<Row> rows {
        {"parent steps", FilesRoot + QStringLiteral("\\..\\..\\keep.txt")},
        {"parent steps after a folder", FilesRoot + QStringLiteral("\\a\\..\\..\\..\\keep.txt")},
        {"outside the root", QStringLiteral("S:\\zelvo\\icons\\IOT\\up.svg")},
        {"other drive", QStringLiteral("C:\\Windows\\x.dll")},
        {"empty step", FilesRoot + QStringLiteral("\\a\\\\b.txt")},
        {"colon", FilesRoot + QStringLiteral("\\a:b.txt")},
        {"wildcard", FilesRoot + QStringLiteral("\\*.txt")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<tbsFile> e(newObject<tbsFile>());
        e->FullFN = row.server;
        e->Exists = true;
        // Exists and a current write time make the entry look fetchable, so only the path check
        // can stop it.
        e->svWriteTime = fstime::now();
        QString why;
        // For each row GetLocalFn gives an empty name and fills why with a reason.
        EXPECT_TRUE(fs->GetLocalFn(row.server, QString(), &why).isEmpty());
        EXPECT_FALSE(why.isEmpty());
        // Download derives the same local name and fails before any request.
        fs->Download(e.get(), false);
        EXPECT_FALSE(e->Error.isEmpty());
        EXPECT_FALSE(e->downloaded);
    }
    EXPECT_EQ(filesBelow(home.path()), before) << "nothing was written";
    EXPECT_EQ(readFile(home.file(QStringLiteral("box/keep.txt"))), QByteArray("keep"));
    EXPECT_EQ(fixture().count("DownloadFile"), 0);

    // The service refuses such paths too; the error reaches the caller.
    try {
        // The client sends the path as given, and the fixture answers 500 with "Invalid path",
        // which the client raises as EServiceCall. ADD_FAILURE runs only if no exception came.
        std::unique_ptr<tbsFile> f(fs->GetFile(FilesRoot + QStringLiteral("\\..\\..\\etc\\passwd"), false));
        ADD_FAILURE() << "no error";
    } catch (const EServiceCall& e) {
        EXPECT_EQ(e.reply.status, 500);
        EXPECT_EQ(e.reply.serviceMessage, QStringLiteral("Invalid path"));
    }
}

TEST_F(FsClientTest, UploadsReadBackEqual)
{
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);
    QByteArray data;
    // 70000 bytes, more than 64 KiB; since 7 is odd, each of the 256 byte values occurs.
    for (int i = 0; i < 70000; ++i)
        data.append(char(i * 7));
    const QString local = home.file(QStringLiteral("up.bin"));
    ASSERT_TRUE(writeFile(local, data));

    EXPECT_TRUE(fs->Upload(local, QStringLiteral("up\\data.bin"), true));
    // Read straight from the fixture's folder, so the server copy is checked apart from the
    // client.
    EXPECT_EQ(readFile(serverFile(QStringLiteral("up/data.bin"))), data);
    std::unique_ptr<tbsFile> entry(fs->GetFile(QStringLiteral("up\\data.bin"), true));
    EXPECT_EQ(entry->Size, data.size());
    // DownloadStream returns the body in memory rather than writing a file.
    EXPECT_EQ(fs->DownloadStream(entry.get(), false), data);

    // Non-ASCII letters, CRLF, quotes and a backslash, so any mangling of encoding or escaping
    // shows in the round trip.
    const QString text = QStringLiteral("Grüße aus der Zelvo\r\nzweite Zeile \"quoted\" \\ end");
    EXPECT_TRUE(fs->UploadText(QStringLiteral("up\\note.txt"), text, true));
    EXPECT_EQ(fs->DownloadText(QStringLiteral("up\\note.txt"), true), text);
    // The text is stored on the server as UTF-8.
    EXPECT_EQ(readFile(serverFile(QStringLiteral("up/note.txt"))), text.toUtf8());
    // Binary data read as text gives as many characters as UTF-8 decoding of the same bytes,
    // invalid sequences included.
    EXPECT_EQ(fs->DownloadText(entry.get()).size(), QString::fromUtf8(data).size());
    // Reading the text through the entry marks it downloaded.
    EXPECT_TRUE(entry->downloaded);

    // The service chooses the name; only its folder, uploads below the root, and the extension are
    // fixed.
    std::unique_ptr<TBsFilePath> named(fs->UploadfileAUtoName(QByteArray("auto"), QStringLiteral(".dat")));
    EXPECT_TRUE(named->FullFN.startsWith(FilesRoot + QStringLiteral("\\uploads\\"))) << named->FullFN.toStdString();
    EXPECT_TRUE(named->FullFN.endsWith(QStringLiteral(".dat")));
    EXPECT_EQ(fs->DownloadText(named->FullFN, false), QStringLiteral("auto"));

    // The upload is the request body, its name in the query.
    bool seen = false;
    // Every request recorded as Uploadfile must match the data.bin upload for this loop to pass.
    for (const FsFixtureRequest& r : fixture().requests())
        if (r.operation() == "Uploadfile") {
            seen = true;
            EXPECT_EQ(r.bodyBytes, data.size());
            EXPECT_TRUE(r.target.contains("?afile=S%3A%5Czelvo%5Cfiles%5Cup%5Cdata.bin")) << r.target.toStdString();
        }
    EXPECT_TRUE(seen);

    // Too large, or not readable: false and a log line naming the path as given.
    fs->maxTransferBytes = 1000;
    // The 70000-byte file is over the cap.
    EXPECT_FALSE(fs->Upload(local, QStringLiteral("up\\again.bin"), true));
    // A local file that does not exist.
    EXPECT_FALSE(fs->Upload(home.file(QStringLiteral("missing.bin")), QStringLiteral("up\\m.bin"), true));
    EXPECT_FALSE(QFileInfo::exists(serverFile(QStringLiteral("up/again.bin"))));
    // Each failure logs one line starting with "txdfiles.Upload " and the server path as passed,
    // relative, so exactly two lines count.
    int uploadErrors = 0;
    for (const QString& e : log.errors())
        uploadErrors += e.startsWith(QStringLiteral("txdfiles.Upload up\\")) ? 1 : 0;
    EXPECT_EQ(uploadErrors, 2) << log.errors().join(u'\n').toStdString();

    // The icon store is read only.
    EXPECT_THROW(fs->UploadText(QStringLiteral("S:\\zelvo\\icons\\IOT\\x.svg"), QStringLiteral("<svg/>"), false),
                 EServiceCall);
}

TEST_F(FsClientTest, UnreachableServiceLeavesTheErrorStateWithoutHanging)
{
    struct Row {
        const char* name;
        QString uri;
    };
    // A local port that refuses connections, kept alive for the whole loop.
    const RefusingPort nobody;
    const std::vector<Row> rows {
        {"nobody listens", QStringLiteral("https://127.0.0.1:%1/api?t=closed").arg(nobody.port())},
        {"never answers", QStringLiteral("https://127.0.0.1:%1/api?t=silent").arg(fixture().silentPort())},
    };
    // A peer that takes the connection and never finishes the TLS handshake is still
    // connecting: the connect limit (a setting) bounds it, not the 100 ms response limit.
    setServiceConnectLimitMs(300);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QElapsedTimer t;
        t.start();
        auto fs = connect(row.uri);
        // 2000 ms leaves room over the 300 ms limit for a slow machine while still catching a
        // hang.
        EXPECT_LT(t.elapsed(), 2000) << "bounded by the connect limit";
        EXPECT_FALSE(fs->Ready);
        EXPECT_FALSE(fs->geterror().isEmpty());
        EXPECT_EQ(fs->getActiveRoot(), nullptr);
        EXPECT_EQ(fs->getPathMap()->getcount(), 0);
        txfsServerInfo* rec = xfsInfo().GetServer(row.uri);
        // The failed attempt still counts as a connection on its record.
        EXPECT_EQ(rec->getConnections(), 1);
        // The record's single error line is the text the service reports.
        EXPECT_EQ(rec->errorLines(), QStringList {fs->geterror()});
        EXPECT_NE(fs->Status->getState(), txDataState::xdsLive);
    }
    // The loop uses EXPECT only, so a failing row still reaches this reset.
    setServiceConnectLimitMs(2000);
}

TEST_F(FsClientTest, FailedReconnectKeepsTheActiveRoot)
{
    auto fs = connect(address());
    fs->setTimeout(kRoomyMs);
    ASSERT_TRUE(fs->Ready);
    const RefusingPort nobody;
    const QString closed = QStringLiteral("https://127.0.0.1:%1/api?t=again").arg(nobody.port());
    // Reconnecting to a refusing address clears Ready and the path map.
    fs->SetURI(closed);
    EXPECT_FALSE(fs->Ready);
    // The active root from the earlier connection stays, with its local Path.
    ASSERT_NE(fs->getActiveRoot(), nullptr);
    EXPECT_EQ(fs->getActiveRoot()->Path, FilesRoot);
    EXPECT_EQ(fs->getPathMap()->getcount(), 0);
}

// A copy stamped with the server's write time stays equal to it at a daylight-saving change
// and after both ends move to another time zone, so no second download happens.
TEST(FsTimeZoneTest, StampSurvivesDaylightSavingAndZoneChange)
{
    // A plain TEST has no suite, so the home folder and error log are made here; the temporary
    // folder holds the server's files.
    TestHome home;
    FacadeLog log;
    QTemporaryDir dir;
    // The client process's zone; the fixture is started with the same zone.
    TimeZone zone("Europe/Berlin");
    const QString files = dir.filePath(QStringLiteral("files"));
    // 02:30 on the night clocks go back (the second time it is 02:30), and 03:00:00.5 just
    // after clocks went forward.
    const QDateTime fallBack(QDate(2023, 10, 29), QTime(1, 30, 0, 250), Qt::UTC);
    // 01:00:00.5 UTC is 03:00:00.5 in Berlin summer time, half a second past the skipped hour. The
    // .5 and the .25 above check that milliseconds survive.
    const QDateTime springForward(QDate(2023, 3, 26), QTime(1, 0, 0, 500), Qt::UTC);
    ASSERT_TRUE(writeFile(files + QStringLiteral("/tz/fall.txt"), "fall"));
    ASSERT_TRUE(writeFile(files + QStringLiteral("/tz/spring.txt"), "spring"));
    ASSERT_TRUE(setUtcWriteTime(files + QStringLiteral("/tz/fall.txt"), fallBack));
    ASSERT_TRUE(setUtcWriteTime(files + QStringLiteral("/tz/spring.txt"), springForward));

    // The fixture runs as its own process, so it can run in its own zone; the third start argument
    // is left empty.
    auto fixture = std::make_unique<FsFixtureProcess>();
    ASSERT_TRUE(fixture->start(files, dir.filePath(QStringLiteral("ca")), QString(), QStringLiteral("Europe/Berlin")))
        << fixture->errorString().toStdString();
    // The client trusts the certificate authority the fixture made in its ca folder until this is
    // reset at the end.
    setHttpCaFile(fixture->caFile());
    std::unique_ptr<txFS> fs(newService<txFS>(fixture->base()));
    ASSERT_TRUE(fs->Ready) << fs->geterror().toStdString();
    fs->getActiveRoot()->LocalPath = home.file(QStringLiteral("local"));

    for (const char* name : {"tz\\fall.txt", "tz\\spring.txt"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<tbsFile> e(fs->GetFile(QString::fromLatin1(name), true));
        // The first download of each file fetches it and stamps the copy.
        fs->Download(e.get(), true);
        ASSERT_TRUE(e->Error.isEmpty()) << e->Error.toStdString();
        EXPECT_FALSE(e->dlskipped);
        EXPECT_TRUE(e->getLocal()->getisSame());
        // A fresh listing, then a newer-only download. It is skipped, because the stamp equals the
        // server time even for the repeated 02:30 and for the instant just after the skipped hour.
        std::unique_ptr<tbsFile> again(fs->GetFile(QString::fromLatin1(name), true));
        fs->Download(again.get(), true);
        EXPECT_TRUE(again->dlskipped);
    }
    // One fetch per file, none for the repeats.
    EXPECT_EQ(fixture->count("DownloadFile"), 2);
    const QString springLocal = home.file(QStringLiteral("local/tz/spring.txt"));
    // Compared as a UTC instant, the stamp is exact to the half second.
    EXPECT_EQ(QFileInfo(springLocal).lastModified().toUTC(), springForward) << "the very instant of the server's copy";

    // Both ends move to New York: the local copy is still as new as the server's.
    ASSERT_TRUE(fixture->stop());
    // The client's zone changes before the fixture restarts in the new zone, so both ends move
    // together.
    zone.set("America/New_York");
    // A new certificate folder for the restarted fixture.
    ASSERT_TRUE(
        fixture->start(files, dir.filePath(QStringLiteral("ca2")), QString(), QStringLiteral("America/New_York")));
    setHttpCaFile(fixture->caFile());
    // A new service connects to the new process.
    std::unique_ptr<txFS> moved(newService<txFS>(fixture->base()));
    ASSERT_TRUE(moved->Ready) << moved->geterror().toStdString();
    moved->getActiveRoot()->LocalPath = home.file(QStringLiteral("local"));
    std::unique_ptr<tbsFile> e(moved->GetFile(QStringLiteral("tz\\spring.txt"), true));
    // New York is four hours behind UTC at that instant, so 01:00:00.500 UTC shows as 21:00:00.500
    // of the day before. WriteTimeS is the wall time in the client's current zone.
    EXPECT_EQ(e->WriteTimeS, QStringLiteral("2023-03-25 21:00:00.500"));
    moved->Download(e.get(), true);
    EXPECT_TRUE(e->dlskipped);
    EXPECT_TRUE(e->getLocal()->getisSame());
    // The restarted fixture counts from zero, and no fetch happened.
    EXPECT_EQ(fixture->count("DownloadFile"), 0);
    // Reset so that later code does not trust this fixture's authority.
    setHttpCaFile(QString());
}

namespace {
// Whether a file in `folder` keeps a write time of 1 January 2500 (ext4 stops in 2446; tmpfs
// keeps it).
bool holdsYear2500(const QString& folder)
{
    // The probe is removed whatever the outcome; a failed write skips the time step through the
    // &&.
    const QString probe = folder + QStringLiteral("/year2500.probe");
    const QDateTime far(QDate(2500, 1, 1), QTime(0, 0), Qt::UTC);
    // The time is read back, because a file system can accept the call and still clamp the time.
    const bool held =
        writeFile(probe, "probe") && setUtcWriteTime(probe, far) && QFileInfo(probe).lastModified().toUTC() == far;
    QFile::remove(probe);
    return held;
}
} // namespace

// A server's write time that names no instant the client's file can take: a wall time the
// client's clock skips (the server runs in UTC, the client in Berlin), no time at all, or a time
// past what the client's file system holds. The download is whole and reported done in every
// case: the file is stamped with the time shifted by the gap, or keeps the time it was written.
TEST(FsTimeZoneTest, ADownloadIsNeverFailedOverItsTimeStamp)
{
    TestHome home;
    FacadeLog log;
    TimeZone zone("Europe/Berlin");
    // The server's files on a tmpfs, which holds far times; the client's below its home.
    QTemporaryDir shm(QStringLiteral("/dev/shm/zelvo-fs-XXXXXX"));
    // Without /dev/shm the server files go below the home, and the far-time row then has nothing
    // to tell.
    const QString files = shm.isValid() ? shm.filePath(QStringLiteral("files")) : home.file(QStringLiteral("files"));
    const QString local = home.file(QStringLiteral("local"));
    ASSERT_TRUE(QDir().mkpath(files));
    ASSERT_TRUE(QDir().mkpath(local));
    // The far-time row only means something when the server's folder keeps year 2500 and the
    // client's does not.
    const bool farTimesTell = holdsYear2500(files) && !holdsYear2500(local);

    struct Row {
        const char* name;
        const char* file;
        QDateTime serverUtc; // the server file's time
        bool noTime; // the server's entry says no time
        bool skippedAfter; // a newer-only download after it is skipped
        QDateTime stampUtc; // the local file's time; invalid: the time it was written
    };
    // 02:30 UTC on a night when Berlin jumps from 02:00 to 03:00. The server, in UTC, reports the
    // wall time 02:30, which Berlin does not have; the row expects it shifted by the one-hour gap
    // to 03:30 Berlin summer time, that is 01:30 UTC.
    const QDateTime gap(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC);
    // For the far row, a later newer-only download is not skipped: the copy keeps the time it was
    // written, which is earlier than the server's.
    const std::vector<Row> rows = {
        {"a wall time the client's clock skips", "gap.txt", gap, false, true,
         QDateTime(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC)},
        {"no time", "none.txt", QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC), true, true, QDateTime()},
        {"a time the client's file system cannot hold", "far.txt", QDateTime(QDate(2500, 1, 1), QTime(0, 0), Qt::UTC),
         false, false, QDateTime()},
    };
    for (const Row& r : rows) {
        // Each file's content is its own name, and the copy is compared against that.
        ASSERT_TRUE(writeFile(files + QStringLiteral("/tz/") + QLatin1String(r.file), r.file));
        ASSERT_TRUE(setUtcWriteTime(files + QStringLiteral("/tz/") + QLatin1String(r.file), r.serverUtc));
    }
    auto fixture = std::make_unique<FsFixtureProcess>();
    // The fixture runs in UTC while the client stays in Berlin.
    ASSERT_TRUE(fixture->start(files, home.file(QStringLiteral("ca")), QString(), QStringLiteral("UTC")))
        << fixture->errorString().toStdString();
    setHttpCaFile(fixture->caFile());
    std::unique_ptr<txFS> fs(newService<txFS>(fixture->base()));
    ASSERT_TRUE(fs->Ready) << fs->geterror().toStdString();
    fs->getActiveRoot()->LocalPath = local;

    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A row the file systems here cannot show is reported on stderr and skipped, not passed
        // silently.
        if (QLatin1String(r.file) == QLatin1String("far.txt") && !farTimesTell) {
            std::fprintf(stderr, "skipped \"%s\": no file system here tells a clamped time\n", r.name);
            continue;
        }
        const QString path = QStringLiteral("tz\\") + QLatin1String(r.file);
        std::unique_ptr<tbsFile> e(fs->GetFile(path, true));
        ASSERT_TRUE(e->Exists);
        // A zero time in the entry is the no-time case; the copy then keeps the time it was
        // written.
        if (r.noTime)
            e->svWriteTime = TDateTime(0);
        // Two seconds either side of the download bound the time an unstamped copy gets.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        fs->Download(e.get(), true);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);
        EXPECT_EQ(e->Error, QString());
        EXPECT_EQ(e->getLocal()->error, QString());
        EXPECT_TRUE(e->downloaded);
        const QString copy = local + QStringLiteral("/tz/") + QLatin1String(r.file);
        EXPECT_EQ(readFile(copy), QByteArray(r.file));
        const QDateTime stamp = QFileInfo(copy).lastModified().toUTC();
        if (r.stampUtc.isValid()) {
            EXPECT_EQ(stamp, r.stampUtc);
        } else {
            EXPECT_TRUE(stamp >= before && stamp <= after) << stamp.toString(Qt::ISODateWithMs).toStdString();
        }
        // A fresh listing carries the server's real time, and the newer-only download compares the
        // copy's time against it.
        std::unique_ptr<tbsFile> again(fs->GetFile(path, true));
        fs->Download(again.get(), true);
        EXPECT_EQ(again->Error, QString());
        // For the no-time row, the server's real time is older than the copy written just now, so
        // the second download is skipped.
        EXPECT_EQ(again->dlskipped, r.skippedAfter);
    }
    setHttpCaFile(QString());
}
