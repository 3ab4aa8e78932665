// The downloader and the HTTP transfer under it, against the web-service fixture on loopback
// (HTTPS with a CA made by the fixture at start).
#include "core/files/atomicfile.h"
#include "core/io/confinedpath.h"
#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "core/io/tdl.h"
#include "tests/core/persistence/facadelog.h"
#include "tests/support/testhome.h"
#include "tests/support/peers/suitefixture.h"
#include "tests/support/smallfs.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// A loopback port nobody listens on (bound, read and released again).
quint16 refusedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port, getsockname reads it back, and
    // closing the socket releases it, so a connect right after is refused. If the socket or the
    // bind fails, sin_port keeps the zero of the initializer and 0 comes back.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Every file below `root` but the hidden ones, relative, sorted.
QStringList visibleFilesBelow(const QString& root)
{
    // Folders are walked recursively and their files named relative to root, so root/a/b/c.png
    // yields "a/b/c.png". A folder shows only through its files, so an empty folder adds nothing.
    // Without QDir::Hidden in the filter, hidden entries are left out.
    QStringList r;
    QDir dir(root);
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        if (fi.isDir())
            for (const QString& sub : visibleFilesBelow(fi.filePath()))
                r << fi.fileName() + u'/' + sub;
        else
            r << fi.fileName();
    // Sorting makes the result independent of the order in which the file system lists entries, so
    // it can be compared with a literal list.
    r.sort();
    return r;
}

// Base for the tests that talk to the web-service fixture; url joins a path to the fixture's HTTPS
// base, read through the static s_fixture of the PeerSuite base.
class WebFixtureTest : public PeerSuite<WebFixtureProcess> {
protected:
    static QString url(const QString& path) { return s_fixture->httpsBase() + path; }

    // Each test gets a home folder of its own, and the downloader's root is made below it.
    TestHome home;
    // Collects what is logged during the test; errors() gives the error lines that the checks
    // compare.
    FacadeLog log;
};

class DownloaderTest : public WebFixtureTest {
protected:
    // The base SetUp runs first, so the fixture and the home are ready before the downloader is
    // made and given its root.
    void SetUp() override
    {
        WebFixtureTest::SetUp();
        // Each test gets a fresh tDL, owned by the unique_ptr, so settings a test changes, such as
        // maxBytes or cacheFiles, and lastfile do not carry over.
        downloader.reset(newObject<tDL>());
        root = home.file(QStringLiteral("dl"));
        QDir().mkpath(root);
        downloader->setRoot(root);
    }
    std::unique_ptr<tDL> downloader;
    QString root;
};
} // namespace

// A relative path is joined below the root: both slash kinds are separators and empty or "." parts
// go, while a ".." part, an absolute or drive path, a NUL or an empty result is refused. Only
// whole ".." parts count, so "..b" and "c..png" are ordinary names.
TEST(ConfinedPath, KeepsPathsBelowTheRoot)
{
    struct Row {
        const char* name;
        QString relative;
        QString expected; // empty: refused
    };
    const std::vector<Row> rows = {
        {"nested path", "a/b/c.png", "/r/a/b/c.png"},
        {"backslashes are separators", "a\\b\\c.png", "/r/a/b/c.png"},
        {"dot parts and doubled separators dropped", "./a//b/./c.png", "/r/a/b/c.png"},
        {"a name with dots is no parent", "a/..b/c..png", "/r/a/..b/c..png"},
        {"parent part", "../x", ""},
        {"parent part in the middle", "a/../../x", ""},
        {"parent part with backslashes", "a\\..\\..\\x", ""},
        {"absolute", "/etc/passwd", ""},
        {"absolute with backslash", "\\etc\\passwd", ""},
        {"drive", "C:\\apps\\x", ""},
        {"drive with slash", "c:/x", ""},
        {"NUL", QStringLiteral("a/b") + QChar(0) + QStringLiteral("c"), ""},
        {"empty", "", ""},
        {"only dots", "./.", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        // The root ends in a slash, yet "a/b/c.png" gives "/r/a/b/c.png" with no doubled
        // separator.
        EXPECT_EQ(confinedPath(QStringLiteral("/r/"), row.relative, &why), row.expected);
        // why is filled exactly when the path is refused, so every refusal carries its reason and
        // a success leaves it empty.
        EXPECT_EQ(why.isEmpty(), !row.expected.isEmpty()) << why.toStdString();
    }
}

TEST_F(DownloaderTest, Table)
{
    // An eight-byte binary header followed by 300 bytes of 0x01, 308 bytes in all, well below the
    // 4096-byte cap that each row sets.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x01');
    // serve arranges the fixture's answer for one row; a row whose serve does nothing meets the
    // fixture's 404 for a path it does not know.
    struct Row {
        const char* name;
        std::function<void()> serve;
        QString path; // of the address
        QString localfn;
        int result;
        QStringList files; // below the root afterwards
        QByteArray content; // of the first file
        QString logged; // an error line of the downloader
        int requests; // that reached the fixture
    };
    // result is the HTTP status, or -2 when the download fails on the client side. A bare file
    // name is fetched first and refused only after a 200, so its 404 row reports the 404. Paths
    // that leave the root are refused before any request, as their request counts of 0 show.
    const std::vector<Row> rows = {
        {"200 into a nested path makes the folders",
         [&] { fixture().answer("GET", "/icons/c.png", 200, png); },
         "/icons/c.png",
         "a/b/c.png",
         200,
         {"a/b/c.png"},
         png,
         "",
         1},
        {"200 with backslashes in the local name",
         [&] { fixture().answer("GET", "/icons/c.png", 200, png); },
         "/icons/c.png",
         "a\\b\\c.png",
         200,
         {"a/b/c.png"},
         png,
         "",
         1},
        {"200 without a local name writes nothing",
         [&] { fixture().answer("GET", "/icons/c.png", 200, png); },
         "/icons/c.png",
         "",
         200,
         {},
         {},
         "",
         1},
        {"404 writes nothing and logs address and reason",
         [] {},
         "/icons/none.png",
         "a/none.png",
         404,
         {},
         {},
         "%1 - Not Found = 404",
         1},
        {"500 writes nothing",
         [&] { fixture().answer("GET", "/icons/x.png", 500, "{}"); },
         "/icons/x.png",
         "a/x.png",
         500,
         {},
         {},
         "%1 - Internal Server Error = 500",
         1},
        {"a reason phrase of the server's own",
         [&] { fixture().answer("GET", "/icons/x.png", 503, {}, "Down For Now"); },
         "/icons/x.png",
         "a/x.png",
         503,
         {},
         {},
         "%1 - Down For Now = 503",
         1},
        {"bare file name answered 200 has no folder to make",
         [&] { fixture().answer("GET", "/icons/c.png", 200, png); },
         "/icons/c.png",
         "c.png",
         -2,
         {},
         {},
         "No folder in the local name \"c.png\"",
         1},
        {"bare file name answered 404 gives the 404",
         [] {},
         "/icons/none.png",
         "none.png",
         404,
         {},
         {},
         "%1 - Not Found = 404",
         1},
        {"parent part refused before fetching",
         [&] { fixture().answer("GET", "/icons/c.png", 200, png); },
         "/icons/c.png",
         "../x/c.png",
         -2,
         {},
         {},
         "Local path \"../x/c.png\" leaves its folder",
         0},
        {"absolute path refused",
         [&] { fixture().answer("GET", "/icons/c.png", 200, png); },
         "/icons/c.png",
         "/tmp/zelvo-dl-escape/c.png",
         -2,
         {},
         {},
         "Local path \"/tmp/zelvo-dl-escape/c.png\" is absolute",
         0},
        {"drive path refused",
         [&] { fixture().answer("GET", "/icons/c.png", 200, png); },
         "/icons/c.png",
         "C:\\icons\\c.png",
         -2,
         {},
         {},
         "Local path \"C:\\icons\\c.png\" is absolute",
         0},
        {"body larger than the cap",
         [&] { fixture().sized("GET", "/big", 5000); },
         "/big",
         "a/big.bin",
         -2,
         {},
         {},
         "Response body larger than 4096 bytes",
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty fixture, log and root, with lastfile cleared and the cap
        // at 4096, so no row sees what an earlier row left behind.
        ASSERT_TRUE(fixture().clear());
        log.clear();
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        downloader->lastfile.clear();
        downloader->maxBytes = 4096;
        row.serve();
        // The downloader's error line holds the full address, which takes the place of %1 in the
        // row's expected text below.
        const QString address = url(row.path);
        EXPECT_EQ(downloader->dl(address, row.localfn), row.result);
        EXPECT_EQ(visibleFilesBelow(root), row.files);
        // lastfile names the written file only when a file was written; a 200 with no local name,
        // a failure and a refusal all leave it empty.
        if (!row.files.isEmpty()) {
            EXPECT_EQ(readFile(root + u'/' + row.files.first()), row.content);
            EXPECT_EQ(downloader->lastfile, root + u'/' + row.files.first());
        } else {
            EXPECT_EQ(downloader->lastfile, QString());
        }
        const QStringList errors = log.errors();
        // The copy is needed because row is const and replace changes its string in place.
        if (QString(row.logged).isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        } else {
            EXPECT_EQ(errors, QStringList {QString(row.logged).replace(QLatin1String("%1"), address)});
        }
        EXPECT_EQ(fixture().requests().size(), row.requests);
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/zelvo-dl-escape")));
}

// The query string travels as part of the request target, and Host carries the loopback address
// with the fixture's HTTPS port.
TEST_F(DownloaderTest, SendsOneHttp11GetToThePath)
{
    fixture().answer("GET", "/icons/c.png", 200, "x");
    ASSERT_EQ(downloader->dl(url(QStringLiteral("/icons/c.png?v=2")), QStringLiteral("i/c.png")), 200);
    const QList<FixtureRequest> r = fixture().requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].target, "/icons/c.png?v=2");
    // values returns each value a header was sent with, so a list of one also shows that Host went
    // out once.
    EXPECT_EQ(r[0].values("Host"), QByteArrayList {"127.0.0.1:" + QByteArray::number(fixture().httpsPort())});
}

TEST_F(DownloaderTest, EarlierFileStaysWhenTheNextDownloadFails)
{
    const QByteArray first("first version of the file");
    fixture().answer("GET", "/f.txt", 200, first);
    ASSERT_EQ(downloader->dl(url(QStringLiteral("/f.txt")), QStringLiteral("keep/f.txt")), 200);
    const QString file = root + QStringLiteral("/keep/f.txt");
    ASSERT_EQ(readFile(file), first);
    // With 300 ms of allowed silence the stalling rows fail quickly, and the 4096-byte cap makes
    // the 10000-byte body fail.
    downloader->maxBytes = 4096;
    downloader->inactivityTimeoutMs = 300;

    struct Row {
        const char* name;
        std::function<void()> serve;
        int result;
    };
    // stall with a count sends that many body bytes and then nothing; with -1 it sends not even
    // the status line.
    const std::vector<Row> rows = {
        {"404", [] { fixture().answer("GET", "/f.txt", 404); }, 404},
        {"body breaks off after some bytes", [] { fixture().stall("GET", "/f.txt", 10); }, -2},
        {"body over the cap", [] { fixture().sized("GET", "/f.txt", 10000); }, -2},
        {"answer never starts", [] { fixture().stall("GET", "/f.txt", -1); }, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fixture().clear());
        row.serve();
        EXPECT_EQ(downloader->dl(url(QStringLiteral("/f.txt")), QStringLiteral("keep/f.txt")), row.result);
        EXPECT_EQ(readFile(file), first);
        EXPECT_EQ(visibleFilesBelow(root), QStringList {"keep/f.txt"}); // no temporary file left behind
    }

    // A successful download does replace it.
    fixture().answer("GET", "/f.txt", 200, "second");
    EXPECT_EQ(downloader->dl(url(QStringLiteral("/f.txt")), QStringLiteral("keep/f.txt")), 200);
    EXPECT_EQ(readFile(file), "second");
}

// With cacheFiles on, a body equal to the file's bytes leaves the file alone, and any other body
// goes into a new file renamed over the old one. The inode tells these apart: the same inode with
// the old stamp means untouched, a new inode means replaced.
TEST_F(DownloaderTest, ACacheLeavesTheSameBytesAloneAndPutsOthersInPlaceWhole)
{
    downloader->cacheFiles = true;
    const QString file = root + QStringLiteral("/c/icon.svg");
    // An inode of 0 stands for no file, so before is 0 only ahead of the first download.
    const auto inode = [&file] {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    // An old stamp, so that a file written again shows whatever the clock's grain.
    const QDateTime stamp(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    struct Row {
        const char* name;
        int status;
        QByteArray body;
        QByteArray held; // in the file afterwards
        bool untouched; // the same file with its old stamp
    };
    const std::vector<Row> rows = {
        {"the first download writes the file", 200, "<svg>one</svg>", "<svg>one</svg>", false},
        {"the same bytes leave it as it is", 200, "<svg>one</svg>", "<svg>one</svg>", true},
        {"other bytes of the same length replace it", 200, "<svg>two</svg>", "<svg>two</svg>", false},
        {"a longer body replaces it", 200, "<svg>three</svg>", "<svg>three</svg>", false},
        {"a failed download leaves it", 404, {}, "<svg>three</svg>", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ino_t before = inode();
        // setFileTime needs an open file, so it is opened read-only only to put the old stamp back
        // before each download.
        if (before != 0) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly) && f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        fixture().answer("GET", "/icons/icon.svg", row.status, row.body);
        EXPECT_EQ(downloader->dl(url(QStringLiteral("/icons/icon.svg")), QStringLiteral("c/icon.svg")), row.status);
        EXPECT_EQ(readFile(file), row.held);
        EXPECT_EQ(visibleFilesBelow(root), QStringList {QStringLiteral("c/icon.svg")}) << "nothing left beside it";
        if (row.untouched) {
            EXPECT_EQ(inode(), before);
            EXPECT_EQ(QFileInfo(file).lastModified().toUTC(), stamp);
        } else {
            // A changed stamp shows the file was written; the inode is compared only when a file
            // existed before.
            EXPECT_NE(QFileInfo(file).lastModified().toUTC(), stamp);
            if (before != 0) {
                EXPECT_NE(inode(), before) << "a new file renamed into place, not the old one rewritten";
            }
        }
        // lastfile names the file after every 200, the untouched row included.
        if (row.status == 200) {
            EXPECT_EQ(downloader->lastfile, file);
        }
    }
}

// Each failure comes back as -2 with exactly one error line, of which only the start is compared,
// and nothing is written below the root.
TEST_F(DownloaderTest, FailuresBecomeMinusTwoWithTheirMessage)
{
    struct Row {
        const char* name;
        // address and before are functions so that they run after the fixture is cleared: the
        // stall row arranges its answer there, and the refused port is found only at its row's
        // turn.
        std::function<QString()> address;
        std::function<void()> before;
        QString loggedStart;
        qint64 atLeastMs;
    };
    const std::vector<Row> rows = {
        {"refused port", [] { return QStringLiteral("https://127.0.0.1:%1/x").arg(refusedPort()); }, [] {},
         "Failed to connect to 127.0.0.1 port", 0},
        {"stalled server gives up after its 2000 ms",
         [] {
             fixture().stall("GET", "/stall");
             return url(QStringLiteral("/stall"));
         },
         [] {}, "Time-out: no data for 2000 ms", 1900},
        {"certificate of a CA that is not trusted", [] { return url(QStringLiteral("/x")); },
         [] { setHttpCaFile(fixture().otherCaFile()); }, "SSL certificate problem", 0},
        {"system store does not know the test CA", [] { return url(QStringLiteral("/x")); },
         [] { setHttpCaFile(QString()); }, "SSL certificate problem", 0},
        {"not an http address", [] { return QStringLiteral("file:///etc/passwd"); }, [] {},
         "Protocol \"file\" not supported", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fixture().clear());
        // The fixture's CA is set again for each row because two rows replace it in before, and
        // the next row would otherwise meet a CA file it does not trust.
        setHttpCaFile(fixture().caFile());
        log.clear();
        fixture().answer("GET", "/x", 200, "x");
        const QString address = row.address();
        row.before();
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(downloader->dl(address, QStringLiteral("a/x.bin")), -2);
        const qint64 took = t.elapsed();
        // atLeastMs is 1900 only for the stalled row: its 2000 ms of silence, less some slack for
        // timer grain, must pass before it fails.
        EXPECT_GE(took, row.atLeastMs);
        EXPECT_LT(took, 6000); // loosely: the limits are 2000 ms
        const QStringList errors = log.errors();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(row.loggedStart)) << errors[0].toStdString();
        EXPECT_TRUE(visibleFilesBelow(root).isEmpty());
    }
}

TEST_F(DownloaderTest, ProcessWideDownloaderIsOneObject)
{
    // Both calls give the same address, so the downloader exists once per process.
    EXPECT_EQ(&dl(), &dl());
    EXPECT_EQ(dl().ClassName(), QStringLiteral("tDL"));
    EXPECT_EQ(dl().connectTimeoutMs, 2000);
    EXPECT_EQ(dl().inactivityTimeoutMs, 2000);
    EXPECT_NE(dl().classInfo().property(u"lastfile"), nullptr);
}

// The inactivity limit counts from the last byte, not from the start: the slow body takes about
// 1.6 s but never waits 400 ms, so it succeeds, while the other two go 400 ms without a byte and
// are cut. The stalled body keeps its 5 bytes and counts as received; the silent head leaves
// nothing received.
TEST_F(WebFixtureTest, InactivityLimitCutsAStallButNotASlowBody)
{
    fixture().slow("GET", "/slow", 16, 100); // 1.6 s in all, a byte every 100 ms
    fixture().stall("GET", "/stall-body", 5); // 5 bytes, then nothing
    fixture().stall("GET", "/stall-head", -1); // not even a status line
    struct Row {
        const char* name;
        const char* path;
        bool ok;
        bool received;
        qsizetype bodySize;
        qint64 minMs;
    };
    const std::vector<Row> rows = {
        {"trickling body runs longer than the limit", "/slow", true, true, 16, 1400},
        {"body that stops is cut", "/stall-body", false, true, 5, 400},
        {"answer that never starts is cut", "/stall-head", false, false, 0, 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest request;
        request.url = url(QString::fromLatin1(row.path));
        // 400 ms against a byte every 100 ms: the trickle always arrives before the limit runs
        // out.
        request.inactivityTimeoutMs = 400;
        QElapsedTimer t;
        t.start();
        const HttpResponse r = httpTransfer(request);
        // 1400 ms leaves slack below the slow row's 16 bytes at 100 ms spacing; 400 ms for the
        // others is the limit itself.
        EXPECT_GE(t.elapsed(), row.minMs);
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(r.ok(), row.ok) << r.error.toStdString();
        EXPECT_EQ(r.received, row.received);
        EXPECT_EQ(r.timedOut, !row.ok);
        EXPECT_EQ(r.body.size(), row.bodySize);
        if (!row.ok) {
            EXPECT_EQ(r.error, QStringLiteral("Time-out: no data for 400 ms"));
        }
    }
}

// Headers go out as given, an empty value included, and no Expect header is added for the POST
// body; the answer comes back with its own status, reason phrase, body and headers.
TEST_F(WebFixtureTest, RequestAsSentAndResponseAsReceived)
{
    fixture().answer("POST", "/echo", 418, "{\"a\":1}", "I Am A Teapot");
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/echo"));
    // A body with non-ASCII UTF-8 bytes, which must reach the fixture byte for byte.
    request.body = "{\"x\":\"\xc3\xa4\"}";
    request.headers = {{"wsg", ""}, {"CPU", "HOST1"}, {"X-Two", "a b"}};
    const HttpResponse r = httpTransfer(request);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.status, 418);
    EXPECT_EQ(r.reason, QStringLiteral("I Am A Teapot"));
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(r.header("content-length"), "7");

    const QList<FixtureRequest> got = fixture().requests();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, request.body);
    EXPECT_EQ(got[0].values("wsg"), QByteArrayList {""});
    EXPECT_EQ(got[0].values("CPU"), QByteArrayList {"HOST1"});
    EXPECT_EQ(got[0].values("X-Two"), QByteArrayList {"a b"});
    EXPECT_FALSE(got[0].has("Expect"));
}

TEST_F(WebFixtureTest, DeadlineEndsATransferThatKeepsTrickling)
{
    // A byte every 100 ms never trips the inactivity limit; only the deadline ends it.
    fixture().slow("GET", "/drip", 100, 100);
    HttpRequest request;
    request.url = url(QStringLiteral("/drip"));
    request.inactivityTimeoutMs = 2000;
    // 600 ms in all, while 100 bytes at one per 100 ms would take about 10 s, so the deadline ends
    // the transfer with fewer than 100 bytes in the body.
    request.deadline = QDeadlineTimer(600);
    QElapsedTimer t;
    t.start();
    const HttpResponse r = httpTransfer(request);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.timedOut);
    // The end is a time-out, not the size cap, and its error names the call's time rather than
    // silence.
    EXPECT_FALSE(r.tooLarge);
    EXPECT_LT(r.body.size(), 100);
    EXPECT_EQ(r.error, QStringLiteral("Time-out: the call's time is up"));
}

// Each row puts a symbolic link below the root, to a file or a folder outside, and downloads to a
// local name that goes through it. The download is refused with -2 before any request,
// transferFailed stays false, one more "is a symbolic link" error is logged, and both outside
// files keep their text.
TEST_F(DownloaderTest, WritesNeverGoThroughALinkInsideTheRoot)
{
    // The outside file a link points at, and an outside folder with a file of the same name.
    const QString outside = home.file(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QByteArray before = "outside, must stay";
    // victim.txt is a file link's target, and f.txt is what a folder link would lead to.
    for (const QString& f : {QStringLiteral("victim.txt"), QStringLiteral("f.txt")}) {
        QFile file(outside + u'/' + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    struct Row {
        const char* name;
        QString link; // below the root
        QString target; // what it points at
        QString localfn;
    };
    const std::vector<Row> rows = {
        {"file link", QStringLiteral("a/f.txt"), outside + QStringLiteral("/victim.txt"), QStringLiteral("a/f.txt")},
        {"folder link", QStringLiteral("b"), outside, QStringLiteral("b/f.txt")},
        {"folder link deeper down", QStringLiteral("c/d"), outside, QStringLiteral("c/d/f.txt")},
    };
    fixture().answer("GET", "/f.txt", 200, "from the server");
    // The log is not cleared between rows, so the count of matching errors rises by one with each
    // row.
    qsizetype refusals = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString link = root + u'/' + row.link;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(row.target, link));
        ASSERT_TRUE(fixture().clear());
        EXPECT_EQ(downloader->dl(url(QStringLiteral("/f.txt")), row.localfn), -2);
        EXPECT_FALSE(downloader->transferFailed);
        EXPECT_EQ(fixture().requests().size(), 0) << "refused before anything is fetched";
        EXPECT_EQ(log.errors().filter(QStringLiteral("is a symbolic link")).size(), ++refusals)
            << log.lines().join(u'\n').toStdString();
        for (const QString& f : {QStringLiteral("victim.txt"), QStringLiteral("f.txt")})
            EXPECT_EQ(readFile(outside + u'/' + f), before) << f.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
}

// reachesThroughLink reports a link among the parts of path below root, a dangling link as the
// last part included; parts not made yet are no finding. In the last row the path lies outside its
// root, and only its last part, itself a link, is judged.
TEST(ConfinedPath, LinksOnTheWayAreFound)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/real/sub")));
    // up points back at the temporary folder above the root, so root/up/f.txt would lead out of
    // it.
    ASSERT_TRUE(QFile::link(dir.path(), root + QStringLiteral("/up")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), root + QStringLiteral("/real/dangling")));
    // A root that is itself reached through a link is the caller's choice, not a finding.
    ASSERT_TRUE(QFile::link(root, dir.filePath(QStringLiteral("rootlink"))));
    struct Row {
        const char* name;
        QString root;
        QString path;
        bool linked;
    };
    const std::vector<Row> rows = {
        {"plain path, file not there yet", root, root + QStringLiteral("/real/sub/new.txt"), false},
        {"path not made yet", root, root + QStringLiteral("/x/y/z.txt"), false},
        {"folder link", root, root + QStringLiteral("/up/f.txt"), true},
        {"dangling link as the file", root, root + QStringLiteral("/real/dangling"), true},
        {"root reached through a link", dir.filePath(QStringLiteral("rootlink")),
         dir.filePath(QStringLiteral("rootlink/real/a.txt")), false},
        {"outside the root: only the file is looked at", root + QStringLiteral("/real"), root + QStringLiteral("/up"),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        EXPECT_EQ(reachesThroughLink(row.root, row.path, &why), row.linked);
        EXPECT_EQ(why.isEmpty(), !row.linked) << why.toStdString();
    }
}

namespace {
// Every entry of a folder, hidden ones too.
QStringList everythingIn(const QString& folder)
{
    // Hidden and system entries are listed too, so a hidden leftover of a transfer would show.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The body of `url` streamed into a file saved whole (as the file client saves a download) on a
// thread of its own, under a cancel scope that `cancel` drives; the file is dropped unless the
// transfer succeeded.
std::future<HttpResponse> transferIntoFile(const QString& url, const QString& file, const std::atomic<bool>& cancel)
{
    // cancel is held by reference, so it must outlive the thread; the future from std::async waits
    // for the thread when it is destroyed, and each caller declares its atomic before the future,
    // so the atomic is destroyed later.
    return std::async(std::launch::async, [url, file, &cancel] {
        // The scope spans the whole lambda, so the transfer on this thread runs under the
        // predicate that reads cancel.
        const HttpThreadCancel scope([&cancel] { return cancel.load(); });
        AtomicFile out(file);
        // When the file cannot be opened, a response holding only the error is returned and no
        // request is made.
        if (!out.open(QIODevice::WriteOnly)) {
            HttpResponse failed;
            failed.error = out.failure();
            return failed;
        }
        HttpRequest request;
        request.url = url;
        request.bodySink = &out;
        HttpResponse response = httpTransfer(request);
        // The file is committed only after a successful transfer; otherwise out is dropped
        // uncommitted, and the tests check that nothing of it stays.
        if (response.ok() && !out.commit())
            response.error = QStringLiteral("Cannot save the file: ") + out.failure();
        return response;
    });
}
} // namespace

// A thread that is asked to stop gives up its transfer within a moment, whatever the peer does,
// and the partial file goes with it.
TEST_F(WebFixtureTest, CancellingEndsATransferAtOnceAndDropsItsPartialFile)
{
    struct Row {
        const char* name;
        const char* path;
        bool cancelAtOnce; // before the transfer starts; otherwise once bytes came or 300 ms passed
        int requests; // that reached the fixture
    };
    const std::vector<Row> rows = {
        {"body dripping into a file", "/drip", false, 1},
        {"answer that never starts", "/silent", false, 1},
        {"cancelled before it starts", "/whole", true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fixture().clear());
        // A byte every 100 ms for 100 s: never idle long enough for the inactivity limit.
        fixture().slow("GET", "/drip", 1000, 100);
        fixture().stall("GET", "/silent", -1);
        fixture().answer("GET", "/whole", 200, "whole");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("download.bin"));
        // A row that cancels at once starts with the flag already true, so no request reaches the
        // fixture, as its count of 0 shows.
        std::atomic<bool> cancel {row.cancelAtOnce};
        std::future<HttpResponse> running = transferIntoFile(url(QString::fromLatin1(row.path)), file, cancel);
        if (!row.cancelAtOnce) {
            // Under way: the first bytes have come, or the silent peer has the request.
            ASSERT_NE(running.wait_for(std::chrono::milliseconds(300)), std::future_status::ready)
                << "the transfer must still run when it is cancelled";
        }
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        // The clock starts just before the flag turns, so the failure message tells how long the
        // transfer ran on.
        cancel = true;
        // Generous for a busy machine; without the cancel the drip takes 100 s.
        ASSERT_EQ(running.wait_for(std::chrono::seconds(2)), std::future_status::ready)
            << "still running " << sinceCancel.elapsed() << " ms after the cancel";
        const HttpResponse r = running.get();
        EXPECT_FALSE(r.ok());
        // A cancel is reported as cancelled and not as a time-out, with its own error text.
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.error, QStringLiteral("Transfer cancelled"));
        EXPECT_EQ(everythingIn(dir.path()), QStringList()) << "no partial file stays";
        EXPECT_EQ(fixture().requests().size(), row.requests);
    }
}

// A body that does not fit on the disk fails with the system's reason, not an unknown error.
TEST_F(WebFixtureTest, ABodyThatFillsTheDiskFailsWithTheSystemsReason)
{
    SmallFileSystem disk;
    QString why;
    // A small file system of 1 MiB is needed; where it cannot be set up, the reason is given and
    // the test is skipped.
    if (!disk.start(1024 * 1024, &why))
        GTEST_SKIP() << why.toStdString();
    struct Row {
        const char* name;
        int bodyBytes;
        qint64 free; // bytes left on the disk before the download
    };
    const std::vector<Row> rows = {
        {"a full disk", 300000, 0},
        // Held back by the file whole, these two came to light only when it was saved, which
        // then reported success over a short file.
        {"a full disk and a body smaller than one write", 3000, 0},
        {"room for part of a body smaller than one write", 10000, 4096},
        {"room for part of the body", 300000, 64 * 1024},
        {"room that ends inside a write", 300000, 68 * 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(fixture().clear());
        fixture().sized("GET", "/big", row.bodyBytes);
        // Each row starts with row.free bytes left, so the body runs out of room at a chosen
        // point: at once, inside a body smaller than one write, or inside a write.
        ASSERT_TRUE(disk.leaveFree(row.free));
        const std::atomic<bool> never {false};
        const HttpResponse r =
            transferIntoFile(url(QStringLiteral("/big")), disk.file(QStringLiteral("big.bin")), never).get();
        EXPECT_FALSE(r.cancelled);
        // Every case ends with the same error carrying the system's no-space reason, and none
        // counts as cancelled.
        EXPECT_EQ(r.error, QStringLiteral("Cannot write the body: No space left on device"));
        EXPECT_EQ(everythingIn(disk.path()), QStringList {QStringLiteral("filler")});
    }
}
