// The file service's connections as a web server keeps them: the calls of one step share one
// connection to the file and icon service fixture, a body cut short ends its connection,
// and requests sent back to back on one connection are answered in order, a request asking to
// close being the last one answered.
#include "services/client/fs/txfs.h"

#include "core/io/httptransfer.h"
#include "core/reflection/reflect.h"
#include "tests/services/client/fs/fsclientsuite.h"
#include "tests/support/testfiles.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {
const QString FilesRoot = QStringLiteral("S:\\zelvo\\files");
// The client's own 100 ms inactivity limit is not what these tests check.
constexpr int kRoomyMs = 10000;

// The answers read off a connection until the server closed it or the time is up: each status
// code with its body, taken by Content-Length.
struct Answer {
    int status = 0;
    QByteArray body;
};

QList<Answer> readAnswers(QSslSocket& socket, bool* closedByServer)
{
    QByteArray in;
    const QDeadlineTimer deadline(kRoomyMs);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            in += socket.readAll();
    in += socket.readAll();
    *closedByServer = socket.state() != QAbstractSocket::ConnectedState;
    QList<Answer> answers;
    for (qsizetype end; (end = in.indexOf("\r\n\r\n")) >= 0;) {
        const QByteArray head = in.left(end);
        Answer a;
        a.status = head.mid(9, 3).toInt();
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        a.body = in.mid(end + 4, length);
        in.remove(0, end + 4 + length);
        answers << a;
    }
    return answers;
}
} // namespace

using FsConnectionsTest = FsClientSuite;

TEST_F(FsConnectionsTest, TheCallsOfOneStepShareOneConnectionUntilABodyIsCutShort)
{
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("kept/a.txt")), "alpha"));
    ASSERT_TRUE(writeFile(serverFile(QStringLiteral("kept/b.txt")), "bravo"));
    const auto listed = [](txFS& fs) {
        std::unique_ptr<tbsFileList> list(
            fs.GetItems(QStringLiteral("kept"), QStringLiteral("*"), true, true, true, true));
        QStringList names;
        for (int i = 0; list && i < list->count(); ++i)
            names << (*list)[i]->Justfn;
        return names;
    };
    const QStringList expected {QStringLiteral("kept"), QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    {
        const HttpThreadDeadline step {QDeadlineTimer(60000)};
        std::unique_ptr<txFS> fs(newService<txFS>(fixture().base()));
        ASSERT_TRUE(fs->Ready) << fs->geterror().toStdString();
        fs->setTimeout(kRoomyMs);
        fs->getActiveRoot()->LocalPath = home.file(QStringLiteral("local"));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(listed(*fs), expected) << "listing " << i;
        EXPECT_EQ(fixture().connections(), 1) << "the path map and three listings over one connection";

        std::unique_ptr<tbsFile> a(fs->GetFile(QStringLiteral("kept\\a.txt"), true));
        fs->Download(a.get(), false);
        EXPECT_TRUE(a->Error.isEmpty()) << a->Error.toStdString();
        EXPECT_EQ(readFile(home.file(QStringLiteral("local/kept/a.txt"))), QByteArray("alpha"));
        EXPECT_EQ(listed(*fs), expected) << "after the download";
        EXPECT_EQ(fixture().connections(), 1) << "a download is one more answer on it";

        // A body cut short of its announced length ends its connection at once: the client
        // is not left waiting for the rest until its own limit.
        std::unique_ptr<tbsFile> b(fs->GetFile(QStringLiteral("kept\\b.txt"), true));
        ASSERT_TRUE(fixture().truncateDownloads(2));
        QElapsedTimer cut;
        cut.start();
        fs->Download(b.get(), false);
        // Well below the fixture's close of an idle connection (5 s), which would end it too.
        EXPECT_LT(cut.elapsed(), 2500);
        EXPECT_FALSE(b->Error.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("local/kept/b.txt"))));
        ASSERT_TRUE(fixture().truncateDownloads(-1));
        EXPECT_EQ(listed(*fs), expected) << "after the cut download";
        EXPECT_EQ(fixture().connections(), 2) << "the next call opens a connection of its own";
        EXPECT_EQ(fixture().requests().size(), 10);
    }

    // Outside a step the client closes each connection after its call.
    ASSERT_TRUE(fixture().clear());
    std::unique_ptr<txFS> fs(newService<txFS>(fixture().base()));
    ASSERT_TRUE(fs->Ready) << fs->geterror().toStdString();
    fs->setTimeout(kRoomyMs);
    EXPECT_EQ(listed(*fs), expected);
    EXPECT_EQ(fixture().connections(), 2);
}

TEST_F(FsConnectionsTest, RequestsSentBackToBackAreAnsweredInOrderUntilOneAsksToClose)
{
    const QByteArray icon = readFile(sourcePath(QStringLiteral("assets/icons/store/IOT/up.svg")));
    QSslSocket socket;
    QSslConfiguration tls = socket.sslConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(fixture().caFile()));
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), fixture().port());
    ASSERT_TRUE(socket.waitForEncrypted(kRoomyMs)) << socket.errorString().toStdString();

    const QByteArray pathMap = "{}";
    // One write: the fixture sees all of them at once, the last two split anywhere.
    socket.write("GET /icons/IOT/up.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                 "POST /api/FS/GetPathMap HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                 QByteArray::number(pathMap.size()) + "\r\n\r\n" + pathMap +
                 "GET /icons/IOT/none.svg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                 "GET /icons/IOT/up.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    bool closed = false;
    const QList<Answer> answers = readAnswers(socket, &closed);
    EXPECT_TRUE(closed) << "the server closes after the request that asked it to";
    ASSERT_EQ(answers.size(), 3) << "nothing is answered after the close";
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, icon);
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_TRUE(answers[1].body.contains("files=S:\\\\zelvo\\\\files")) << answers[1].body.toStdString();
    EXPECT_EQ(answers[2].status, 404);
    EXPECT_EQ(fixture().requests().size(), 3);
}
