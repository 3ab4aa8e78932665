#include "services/host/net/acceptedsocket.h"
#include "services/host/net/gatheringsocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A pattern that shows a byte out of place or lost.
QByteArray patterned(qsizetype size, char salt)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 31 + salt) & 0x7f);
    return b;
}

// Takes each connection as the host does, into the socket the host would read it with.
class Listener : public QTcpServer {
public:
    std::unique_ptr<QTcpSocket> accepted;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        accepted.reset(acceptedSocket(descriptor, std::nullopt, nullptr));
    }
};

// A loopback connection: the accepted end made as the host makes it, the peer a Qt socket read
// on this thread's event loop.
struct Connection {
    Listener listener;
    QTcpSocket peer;
    GatheringSocket* socket = nullptr;
    qint64 written = 0;

    bool open()
    {
        if (!listener.listen(QHostAddress::LocalHost, 0))
            return false;
        peer.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        if (!peer.waitForConnected(30000) || !listener.waitForNewConnection(30000) || !listener.accepted)
            return false;
        socket = dynamic_cast<GatheringSocket*>(listener.accepted.get());
        if (socket)
            QObject::connect(socket, &QTcpSocket::bytesWritten, [this](qint64 n) { written += n; });
        return socket != nullptr;
    }

    // What the peer has received once it has `size` bytes or the wait ran out.
    QByteArray received(qsizetype size)
    {
        QByteArray in;
        const QDeadlineTimer deadline(60000);
        while (in.size() < size && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            in += peer.readAll();
        }
        return in;
    }
};

struct GatherCase {
    const char* name;
    QByteArray before; // written without gathering first
    std::vector<QByteArray> pieces; // gathered, as a responder writes status line, headers, body
    bool rest_queued; // more than the kernel takes at once: the rest waits in Qt's queue
};

TEST(GatheringSocketTest, GatheredWritesArriveWholeInOrderAfterWhatWasQueued)
{
    const std::vector<GatherCase> cases {
        {"an answer in three pieces", {}, {"HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n\r\n", "{}"}, false},
        {"an answer larger than the kernel takes at once", {}, {"head\r\n", patterned(16 << 20, 1)}, true},
        {"bytes already queued go first", patterned(16 << 20, 2), {"tail"}, true},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn;
        ASSERT_TRUE(conn.open()) << "a plain connection's socket gathers";
        QByteArray expected = c.before;
        ASSERT_EQ(conn.socket->write(c.before), c.before.size());
        conn.socket->gather();
        for (const QByteArray& piece : c.pieces) {
            ASSERT_EQ(conn.socket->write(piece), piece.size());
            expected += piece;
        }
        conn.socket->sendGathered();
        if (c.rest_queued) {
            EXPECT_GT(conn.socket->bytesToWrite(), 0);
        } else {
            EXPECT_EQ(conn.socket->bytesToWrite(), 0) << "sent at once, nothing left for a later turn";
        }
        const QByteArray in = conn.received(expected.size());
        ASSERT_EQ(in.size(), expected.size());
        EXPECT_TRUE(in == expected) << "bytes out of order or changed";
        EXPECT_EQ(conn.written, expected.size()) << "bytesWritten counts every byte once";
        // Not gathering any more: a later write goes through Qt's queue as usual.
        ASSERT_EQ(conn.socket->write("after"), 5);
        EXPECT_EQ(conn.received(5), QByteArray("after"));
    }
}

} // namespace
