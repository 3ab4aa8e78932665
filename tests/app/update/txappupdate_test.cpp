#include "app/update/txappupdate.h"
#include "app/update/txverinfo.h"
#include "app/update/updateswap.h"
#include "app/update/updateverify.h"
#include "core/boundedtext.h"
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "tests/app/capturelog.h"
#include "tests/app/update/updatefiles.h"
#include "tests/support/localzone.h"
#include "tests/support/peers/fsfixture.h"
#include "tests/support/smallfs.h"
#include "tests/support/testfiles.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

// The update against the file-service fixture, in this process: the "program" is a small
// executable in the test's folder, the server holds another one, and the restart is recorded
// instead of made.
namespace {
const QString kExe = QStringLiteral("zelvo-remote");
const QString kServerDir = QStringLiteral("xApps/zelvo-remote/");
const QString kServerExe = QStringLiteral("\\xApps\\zelvo-remote\\zelvo-remote");

// Fails chosen steps of the swap with an errno.
class FaultyFileOps : public UpdateFileOps {
public:
    int linkError = 0;
    int renameError = 0;
    int link(const QString& from, const QString& to) override
    {
        return linkError ? linkError : UpdateFileOps::link(from, to);
    }
    int rename(const QString& from, const QString& to) override
    {
        return renameError ? renameError : UpdateFileOps::rename(from, to);
    }
};

// Handlers for the update's events, which bind to an object's methods.
class UpdateEvents : public TObject {
public:
    std::function<void()> needsUpdate;
    QStringList errors;
    void NeedsUpdate(bool&)
    {
        if (needsUpdate)
            needsUpdate();
    }
    void Error(QString e) { errors << e; }
    bool allow = true;
    int asked = 0;
    int ready = 0;
    std::function<void()> asking;
    void CanUpdate(bool& b)
    {
        ++asked;
        if (asking)
            asking();
        b = allow;
    }
    void Ready() { ++ready; }
};
} // namespace

class AppUpdateTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(fixture.start(home.file(QStringLiteral("files")), home.file(QStringLiteral("ca"))))
            << fixture.errorString().toStdString();
        setHttpCaFile(fixture.caFile());
        freshFiles();
    }
    // The program file an hour old, the server's newer copy with its digest.
    void freshFiles()
    {
        oldExe = readFile(QStringLiteral("/bin/false"));
        newExe = readFile(QStringLiteral("/bin/true"));
        ASSERT_FALSE(oldExe.isEmpty());
        ASSERT_FALSE(newExe.isEmpty());
        ASSERT_NE(oldExe, newExe);
        program = home.file(QStringLiteral("bin/") + kExe);
        ASSERT_TRUE(writeFile(program, oldExe));
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(setAge(program, 3600));
        serve(newExe, sha256Of(newExe) + "  zelvo-remote\n");
    }
    void TearDown() override { setHttpCaFile(QString()); }

    QString served() const { return home.file(QStringLiteral("files/") + kServerDir + kExe); }
    QString servedDigest() const { return served() + QStringLiteral(".sha256"); }
    // The server's copy, ten minutes old; an empty digest text leaves no digest file.
    void serve(const QByteArray& exe, const QByteArray& digestText, int secondsAgo = 600)
    {
        ASSERT_TRUE(writeFile(served(), exe));
        ASSERT_TRUE(setAge(served(), secondsAgo));
        QFile::remove(servedDigest());
        if (!digestText.isNull()) {
            ASSERT_TRUE(writeFile(servedDigest(), digestText));
        }
    }

    std::unique_ptr<txAppUpdate> makeUpdate()
    {
        std::unique_ptr<txAppUpdate> u(newObject<txAppUpdate>());
        u->setAppFullFN(program);
        u->setServer(fixture.base());
        u->setAutoRestart(true);
        u->restartHandler = [this](const QString& params) { restarts << params; };
        return u;
    }

    TestHome home;
    FsFixtureProcess fixture;
    QByteArray oldExe, newExe;
    QString program;
    QStringList restarts;
};

TEST_F(AppUpdateTest, NewerCopyIsDownloadedCheckedSwappedAndRestarted)
{
    CaptureLog log;
    auto u = makeUpdate();
    EXPECT_EQ(u->getServerEXE(), kServerExe);
    EXPECT_EQ(u->getAppTempFile(), program + QStringLiteral(".temp.exe"));
    EXPECT_EQ(u->getDLTempFile(), program + QStringLiteral(".temp.dl"));

    EXPECT_TRUE(u->DoUpdate(false));
    EXPECT_EQ(u->geterror(), QString());
    EXPECT_EQ(readFile(program), newExe);
    EXPECT_EQ(readFile(u->getAppTempFile()), oldExe) << "the old executable is kept";
    EXPECT_FALSE(QFileInfo::exists(u->getDLTempFile()));
    EXPECT_EQ(QFileInfo(program).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    EXPECT_EQ(restarts, QStringList {QStringLiteral(" sleep --sleepms=1000 nosplash=1")})
        << "no parameters of its own: a blank, then the restart parameters";
    EXPECT_TRUE(log.has(QStringLiteral("Applied Update")));

    const QJsonObject saved = QJsonDocument::fromJson(readFile(u->cfg->getfn())).object();
    EXPECT_TRUE(saved.value(QStringLiteral("WasUpdated")).toBool());
    EXPECT_TRUE(saved.value(QStringLiteral("LastVersion")).toObject().value(QStringLiteral("isSet")).toBool());

    // The next check finds the two the same and leaves them.
    restarts.clear();
    EXPECT_FALSE(u->DoUpdate(false));
    EXPECT_EQ(u->getLastResult(), QStringLiteral("Checked, Up to date"));
    EXPECT_TRUE(restarts.isEmpty());
    EXPECT_EQ(u->getCheckCount(), 2);
}

// The user's answer through onCanUpdate (on the UI thread); without an automatic restart the
// swapped program says it is ready instead.
TEST_F(AppUpdateTest, UserRefusesOrTheProgramWaitsForItsRestart)
{
    {
        SCOPED_TRACE("refused");
        auto u = makeUpdate();
        UpdateEvents ev;
        ev.allow = false;
        u->onCanUpdate = txAppUpdateEvent(&ev, &UpdateEvents::CanUpdate);
        EXPECT_FALSE(u->DoUpdate(false));
        EXPECT_EQ(ev.asked, 1);
        EXPECT_TRUE(u->getcancelled()) << "interval checks stop until the user asks";
        EXPECT_EQ(u->getLastResult(), QStringLiteral("Cancelled by user"));
        EXPECT_EQ(readFile(program), oldExe);
        EXPECT_FALSE(QFileInfo::exists(u->getDLTempFile()));
        EXPECT_TRUE(restarts.isEmpty());
    }
    {
        SCOPED_TRACE("allowed, no automatic restart");
        auto u = makeUpdate();
        u->setAutoRestart(false);
        UpdateEvents ev;
        u->onCanUpdate = txAppUpdateEvent(&ev, &UpdateEvents::CanUpdate);
        u->onReady = txAppUpdateReadyEvent(&ev, &UpdateEvents::Ready);
        EXPECT_TRUE(u->DoUpdate(false));
        EXPECT_EQ(ev.asked, 1);
        EXPECT_EQ(ev.ready, 1);
        EXPECT_EQ(readFile(program), newExe);
        EXPECT_TRUE(restarts.isEmpty());
    }
}

// The program is ending (its main window closed) while an update is under way: from then on
// nothing is installed or restarted, and no download is left beside the program.
TEST_F(AppUpdateTest, NothingIsInstalledOnceTheThreadIsAskedToStop)
{
    struct Row {
        const char* name;
        // Sets the stop request at a moment of the update.
        std::function<void(txAppUpdate&, UpdateEvents&)> arrange;
    };
    const std::vector<Row> rows = {
        {"asked while the download runs",
         [](txAppUpdate& u, UpdateEvents& ev) {
             ev.needsUpdate = [&u] { u.setkill(true); };
             u.onNeedsUpdate = txAppUpdateEvent(&ev, &UpdateEvents::NeedsUpdate);
         }},
        {"asked while the user agrees to the update",
         [](txAppUpdate& u, UpdateEvents& ev) {
             ev.asking = [&u] { u.setkill(true); };
             u.onCanUpdate = txAppUpdateEvent(&ev, &UpdateEvents::CanUpdate);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshFiles();
        restarts.clear();
        auto u = makeUpdate();
        UpdateEvents events;
        row.arrange(*u, events);
        EXPECT_FALSE(u->DoUpdate(false));
        EXPECT_EQ(readFile(program), oldExe) << "the program file is untouched";
        EXPECT_FALSE(QFileInfo::exists(u->getDLTempFile())) << "no download is left beside the program";
        EXPECT_FALSE(QFileInfo::exists(u->getAppTempFile())) << "no backup of a swap";
        EXPECT_TRUE(restarts.isEmpty());
        EXPECT_FALSE(u->cfg->getWasUpdated());
    }
}

TEST_F(AppUpdateTest, SameBytesWithAnOlderTimeNeedNoUpdate)
{
    // The program's file was copied (its time changed), its bytes are the server's.
    ASSERT_TRUE(writeFile(program, newExe));
    ASSERT_TRUE(setAge(program, 3600));
    auto u = makeUpdate();
    EXPECT_FALSE(u->DoUpdate(false));
    EXPECT_EQ(u->getLastResult(), QStringLiteral("Checked, Up to date"));
    EXPECT_TRUE(restarts.isEmpty());
    EXPECT_EQ(fixture.count("DownloadFile"), 0);
}

// Each case leaves the program file as it was and does not restart.
TEST_F(AppUpdateTest, RefusedOrFailedUpdatesLeaveTheProgramAlone)
{
    struct Case {
        const char* name;
        std::function<void(AppUpdateTest&, txAppUpdate&, UpdateEvents&, FaultyFileOps&)> arrange;
        QString error; // the error, or its start when `prefix`
        bool prefix = false;
        QString lastResult;
    };
    const QString dl = program + QStringLiteral(".temp.dl");
    const QString backup = program + QStringLiteral(".temp.exe");
    const std::vector<Case> cases = {
        {"digest differs",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) {
             t.serve(t.newExe, sha256Of("another build") + "  zelvo-remote\n");
         },
         QStringLiteral("Update refused: the download's SHA-256 differs from the published digest"), false,
         QStringLiteral("Could not get update file")},
        {"no digest published",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) { t.serve(t.newExe, QByteArray()); },
         QStringLiteral("Update refused: no SHA-256 digest published at ") + kServerExe + QStringLiteral(".sha256: "),
         true, QStringLiteral("Could not get update file")},
        {"digest file holds no digest",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) { t.serve(t.newExe, "to be published\n"); },
         QStringLiteral("Update refused: no SHA-256 digest in ") + kServerExe + QStringLiteral(".sha256"), false,
         QStringLiteral("Could not get update file")},
        {"server certificate not trusted",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) {
             // The system's store, which does not hold the fixture's CA.
             setHttpCaFile(QString());
         },
         QString(), true, QStringLiteral("Could not find app on server")},
        {"size differs from the listing",
         [](AppUpdateTest& t, txAppUpdate& u, UpdateEvents& ev, FaultyFileOps&) {
             // After the listing was read the server's copy grows, its digest still matching.
             ev.needsUpdate = [&t] {
                 const QByteArray grown = t.newExe + QByteArray(100, '\0');
                 writeFile(t.served(), grown);
                 writeFile(t.servedDigest(), sha256Of(grown));
             };
             u.onNeedsUpdate = txAppUpdateEvent(&ev, &UpdateEvents::NeedsUpdate);
         },
         QStringLiteral("Update refused: the download has %1 bytes, the listing says %2")
             .arg(newExe.size() + 100)
             .arg(newExe.size()),
         false, QStringLiteral("Could not get update file")},
        {"server copy not newer",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) {
             t.serve(t.newExe, sha256Of(t.newExe), 7200);
         },
         QString(), false, QStringLiteral("Checked, Up to date")},
        {"download breaks off",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) {
             ASSERT_TRUE(t.fixture.truncateDownloads(1000));
         },
         QStringLiteral("Download error: xfs.download ") + dl, true, QStringLiteral("Could not get update file")},
        {"server sends an empty file",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) { t.serve(QByteArray(""), sha256Of("")); },
         QStringLiteral("Download error: the server sent no data for ") + kServerExe, false,
         QStringLiteral("Could not get update file")},
        {"not an ELF file",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) {
             const QByteArray script = "#!/bin/sh\necho hello\n";
             t.serve(script, sha256Of(script));
         },
         QStringLiteral("Update refused: the download is not an ELF file"), false,
         QStringLiteral("Could not get update file")},
        {"old backup cannot be removed",
         [backup](AppUpdateTest&, txAppUpdate&, UpdateEvents&, FaultyFileOps&) {
             // A folder that is not empty: unlinking it fails.
             ASSERT_TRUE(writeFile(backup + QStringLiteral("/keep"), "x"));
         },
         QStringLiteral("Apply: cannot delete apptempfile ") + backup, false, QStringLiteral("Could not apply update")},
        {"final rename fails",
         [](AppUpdateTest&, txAppUpdate&, UpdateEvents&, FaultyFileOps& ops) { ops.renameError = EACCES; },
         QStringLiteral("Apply: cannot rename ") + dl + QStringLiteral(" to ") + program, false,
         QStringLiteral("Could not apply update")},
        {"no update service configured",
         [](AppUpdateTest&, txAppUpdate& u, UpdateEvents&, FaultyFileOps&) { u.setServer(QString()); },
         QStringLiteral("No update service configured"), false, QStringLiteral("Could not find app on server")},
        {"no executable on the server",
         [](AppUpdateTest& t, txAppUpdate&, UpdateEvents&, FaultyFileOps&) { QFile::remove(t.served()); },
         QStringLiteral("File not on server: ") + kServerExe, false, QStringLiteral("Could not find app on server")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a fresh program file, server copy and settings.
        freshFiles();
        QFile::remove(backup);
        QDir(backup).removeRecursively();
        QFile::remove(home.file(QStringLiteral("CFG/(txAppUpdateCFG).json")));
        ASSERT_TRUE(fixture.truncateDownloads(-1));
        restarts.clear();
        auto u = makeUpdate();
        UpdateEvents events;
        FaultyFileOps ops;
        u->fileOps = &ops;
        u->onError = txAppUpdateErrorEvent(&events, &UpdateEvents::Error);
        c.arrange(*this, *u, events, ops);

        EXPECT_FALSE(u->DoUpdate(false));
        if (c.name == std::string("server certificate not trusted"))
            EXPECT_TRUE(u->geterror().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
                << u->geterror().toStdString();
        else if (c.prefix)
            EXPECT_TRUE(u->geterror().startsWith(c.error)) << u->geterror().toStdString();
        else
            EXPECT_EQ(u->geterror(), c.error);
        EXPECT_EQ(u->getLastResult(), c.lastResult);
        if (!u->geterror().isEmpty()) {
            // The UI hears of the failure once, in the words it is left with.
            EXPECT_EQ(events.errors, QStringList {u->geterror()});
        }
        EXPECT_EQ(readFile(program), oldExe) << "the program file is untouched";
        EXPECT_TRUE(restarts.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(dl)) << "no download is left beside the program";
        EXPECT_FALSE(QFileInfo(backup).isFile()) << "no backup of an update that did not happen";
        EXPECT_FALSE(u->cfg->getWasUpdated());
        setHttpCaFile(fixture.caFile());
        if (HasFatalFailure())
            return;
    }
}

// An update service that is not HTTPS is refused before anything is sent: a plain listener on
// its address is never reached.
TEST_F(AppUpdateTest, OnlyAnHttpsServiceIsAsked)
{
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    const QString at = QStringLiteral("127.0.0.1:%1/api").arg(plain.serverPort());
    const QString longPath(5000, u'a');
    struct Case {
        const char* name;
        QString address;
        QString shown; // as the refusal quotes it
    };
    const std::vector<Case> cases = {
        {"plain HTTP", QStringLiteral("http://") + at, QStringLiteral("http://") + at},
        {"plain HTTP in capitals", QStringLiteral("HTTP://") + at, QStringLiteral("HTTP://") + at},
        {"another scheme", QStringLiteral("ftp://") + at, QStringLiteral("ftp://") + at},
        {"a very long address", QStringLiteral("http://") + at + u'/' + longPath,
         (QStringLiteral("http://") + at + u'/' + longPath).left(kBoundedTextChars) +
             QStringLiteral("\u2026 (%1 characters)").arg(QStringLiteral("http://").size() + at.size() + 1 + 5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLog log;
        fixture.clear();
        auto u = makeUpdate();
        u->setServer(c.address);
        UpdateEvents events;
        u->onError = txAppUpdateErrorEvent(&events, &UpdateEvents::Error);
        EXPECT_FALSE(u->DoUpdate(true));
        const QString why = QStringLiteral("Update refused: the update service must use HTTPS, not ") + c.shown;
        EXPECT_EQ(u->geterror(), why);
        EXPECT_EQ(events.errors, QStringList {why});
        EXPECT_TRUE(log.has(QStringLiteral("error: ") + why));
        EXPECT_EQ(u->getLastResult(), QStringLiteral("Could not find app on server"));
        EXPECT_EQ(readFile(program), oldExe);
        EXPECT_FALSE(QFileInfo::exists(u->getDLTempFile()));
        // A connection made would wait in the listener's queue by now.
        EXPECT_FALSE(plain.waitForNewConnection(100)) << "the plain service was contacted";
    }
    EXPECT_TRUE(fixture.requests().isEmpty());
}

// A build refused by its checks is not fetched again at every check: only when the listing or
// the digest beside it changes.
TEST_F(AppUpdateTest, ARefusedBuildIsNotDownloadedAgainUntilTheOfferChanges)
{
    struct Case {
        const char* name;
        std::function<void(AppUpdateTest&)> change;
        bool updates; // the changed offer passes its checks
    };
    const QByteArray wrongDigest = sha256Of("another build") + "  zelvo-remote\n";
    const std::vector<Case> cases = {
        {"the right digest published", [](AppUpdateTest& t) { t.serve(t.newExe, sha256Of(t.newExe)); }, true},
        {"another size", [wrongDigest](AppUpdateTest& t) { t.serve(t.newExe + QByteArray(64, '\0'), wrongDigest); },
         false},
        {"another date", [](AppUpdateTest& t) { ASSERT_TRUE(setAge(t.served(), 300)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFiles();
        serve(newExe, wrongDigest);
        ASSERT_TRUE(fixture.clear());
        auto u = makeUpdate();
        EXPECT_FALSE(u->DoUpdate(false));
        EXPECT_EQ(u->geterror(),
                  QStringLiteral("Update refused: the download's SHA-256 differs from the published digest"));
        EXPECT_EQ(fixture.count("DownloadFile"), 1);
        for (int check = 0; check < 2; ++check) {
            EXPECT_FALSE(u->DoUpdate(false));
            EXPECT_TRUE(u->geterror().startsWith(QStringLiteral("Update refused: the build refused before is offered "
                                                                "unchanged (%1 bytes")
                                                     .arg(newExe.size())))
                << u->geterror().toStdString();
            EXPECT_EQ(u->getLastResult(), QStringLiteral("Could not get update file"));
        }
        EXPECT_EQ(fixture.count("DownloadFile"), 1) << "the next two checks download nothing";
        EXPECT_FALSE(QFileInfo::exists(u->getDLTempFile()));
        EXPECT_EQ(readFile(program), oldExe);

        c.change(*this);
        EXPECT_EQ(u->DoUpdate(false), c.updates) << u->geterror().toStdString();
        EXPECT_EQ(fixture.count("DownloadFile"), 2) << "a changed offer is fetched again";
        EXPECT_EQ(readFile(program), c.updates ? newExe : oldExe);
        if (HasFatalFailure())
            return;
    }
}

namespace {
// A line of this process's /proc status ("VmRSS", "VmHWM") in bytes; -1 when it cannot be read.
qint64 processStatusBytes(const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Sets this process's peak resident size back to its present size.
bool resetPeakResidentSize()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}
} // namespace

// The download goes to disk as it arrives: the process's peak resident size during the whole
// update of a 300 MiB build stays near its size before it, however fast or slow the machine.
TEST_F(AppUpdateTest, ALargeBuildStreamsToDiskWithFlatMemory)
{
    constexpr qint64 kOffer = 300LL * 1024 * 1024;
    constexpr qint64 kAllowed = 50LL * 1000 * 1000;
    {
        // An executable's head and then holes: the whole file passes size, digest and kind.
        QFile f(served());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(newExe), newExe.size());
        ASSERT_TRUE(f.resize(kOffer));
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    {
        QFile f(served());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_TRUE(hash.addData(&f));
    }
    ASSERT_TRUE(writeFile(servedDigest(), hash.result().toHex() + "  zelvo-remote\n"));
    ASSERT_TRUE(setAge(served(), 600));

    auto u = makeUpdate();
    // The client, TLS and the listing are warmed by a check of its own first.
    ASSERT_TRUE(u->GetEXE()) << u->geterror().toStdString();
    ASSERT_TRUE(u->getNeedsUpdate());
    const qint64 idle = processStatusBytes("VmRSS");
    ASSERT_GT(idle, 0);
    ASSERT_TRUE(resetPeakResidentSize()) << "the peak resident size cannot be reset";

    EXPECT_TRUE(u->DoUpdate(false)) << u->geterror().toStdString();
    const qint64 peak = processStatusBytes("VmHWM");
    EXPECT_EQ(QFileInfo(program).size(), kOffer);
    EXPECT_EQ(restarts.size(), 1);
    EXPECT_LT(peak - idle, kAllowed) << "idle " << idle << " bytes, peak " << peak << " bytes";
    RecordProperty("IdleRssBytes", QString::number(idle).toStdString());
    RecordProperty("PeakRssBytes", QString::number(peak).toStdString());
}

// A download that does not fit beside the program fails with the system's reason, in the error
// the user sees and in the log, and leaves the program and its folder as they were.
TEST_F(AppUpdateTest, ADownloadThatDoesNotFitSaysWhy)
{
    SmallFileSystem disk;
    QString why;
    if (!disk.start(1024 * 1024, &why))
        GTEST_SKIP() << why.toStdString();
    program = disk.file(kExe);
    ASSERT_TRUE(writeFile(program, oldExe));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(setAge(program, 3600));
    struct Row {
        const char* name;
        qint64 free; // bytes left beside the program
    };
    const std::vector<Row> rows = {
        {"a full disk", 0},
        {"room for part of the download", 8192},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(disk.leaveFree(row.free));
        CaptureLog log;
        auto u = makeUpdate();
        EXPECT_FALSE(u->DoUpdate(false));
        EXPECT_TRUE(u->geterror().startsWith(QStringLiteral("Download error: ")) &&
                    u->geterror().endsWith(QStringLiteral("No space left on device")))
            << u->geterror().toStdString();
        const QStringList downloadErrors = log.lines().filter(QStringLiteral("xfs.download"));
        EXPECT_EQ(downloadErrors.size(), 2) << "the file client's and the update's";
        for (const QString& line : downloadErrors)
            EXPECT_TRUE(line.endsWith(QStringLiteral("No space left on device"))) << line.toStdString();
        EXPECT_TRUE(log.lines().filter(QStringLiteral("Unknown error")).isEmpty());
        EXPECT_FALSE(log.lines().filter(QStringLiteral("AppUpdate: GetUpdateFile  Download error: ")).isEmpty());
        EXPECT_EQ(u->getLastResult(), QStringLiteral("Could not get update file"));
        EXPECT_EQ(readFile(program), oldExe);
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  (QStringList {QStringLiteral("filler"), kExe}));
        EXPECT_TRUE(restarts.isEmpty());
    }
}

namespace {
// Gives `path` the write time `utc`.
bool setUtcTime(const QString& path, const QDateTime& utc)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(utc, QFileDevice::FileModificationTime);
}
} // namespace

// A server's time that the program's file cannot take: a wall time the local clock skips (the
// server runs in UTC, the program in Berlin) or one past what its file system holds (ext4 stops
// in 2446; the server's files lie on a tmpfs, which holds it). The build is installed all the
// same, not fetched and thrown away at every check, and the build published after it is still
// the newer one.
TEST_F(AppUpdateTest, AServerTimeTheProgramsFileCannotTakeStillUpdatesAndALaterBuildFollows)
{
    const LocalZone zone("Europe/Berlin");
    ASSERT_TRUE(LocalZone::berlinSkipsItsSpringHour()) << "no zone data for Europe/Berlin";
    QTemporaryDir shm(QStringLiteral("/dev/shm/zelvo-update-XXXXXX"));
    const QString root = shm.isValid() ? shm.path() : home.file(QStringLiteral("files2"));
    const QString exe = root + u'/' + kServerDir + kExe;
    ASSERT_TRUE(fixture.stop());
    ASSERT_TRUE(fixture.start(root, home.file(QStringLiteral("ca2")), QString(), QStringLiteral("UTC")))
        << fixture.errorString().toStdString();
    setHttpCaFile(fixture.caFile());
    const auto serveAt = [&](const QByteArray& bytes, const QDateTime& utc) {
        return writeFile(exe, bytes) && setUtcTime(exe, utc) &&
            writeFile(exe + QStringLiteral(".sha256"), sha256Of(bytes) + "  zelvo-remote\n");
    };
    const auto holds = [](const QString& path, const QDateTime& utc) {
        return setUtcTime(path, utc) && QFileInfo(path).lastModified().toUTC() == utc;
    };
    const QByteArray later = readFile(QStringLiteral("/bin/echo"));
    ASSERT_FALSE(later.isEmpty());
    ASSERT_NE(later, newExe);

    struct Row {
        const char* name;
        QDateTime serverUtc;
    };
    const std::vector<Row> rows = {
        {"in the program's spring-forward gap", QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC)},
        {"past what the program's file system holds", QDateTime(QDate(2500, 1, 1), QTime(0, 0), Qt::UTC)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        freshFiles();
        ASSERT_TRUE(serveAt(newExe, r.serverUtc));
        if (r.serverUtc.date().year() > 2400 && (!holds(exe, r.serverUtc) || holds(program, r.serverUtc))) {
            std::fprintf(stderr, "skipped \"%s\": no file system here tells a clamped time\n", r.name);
            continue;
        }
        ASSERT_TRUE(serveAt(newExe, r.serverUtc));
        ASSERT_TRUE(setUtcTime(program, QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC)));
        auto u = makeUpdate();
        EXPECT_TRUE(u->DoUpdate(false)) << u->geterror().toStdString();
        EXPECT_EQ(u->geterror(), QString());
        EXPECT_EQ(readFile(program), newExe);
        EXPECT_LT(QFileInfo(program).lastModified().date().year(), 2400) << "no clamped time on the program";

        // The next build, published three hours from now (the server's clock is UTC, the
        // program's Berlin's, at most two hours ahead).
        ASSERT_TRUE(serveAt(later, QDateTime::currentDateTimeUtc().addSecs(3 * 3600)));
        EXPECT_TRUE(u->DoUpdate(false)) << u->geterror().toStdString() << " / " << u->getLastResult().toStdString();
        EXPECT_EQ(readFile(program), later);
    }
}
