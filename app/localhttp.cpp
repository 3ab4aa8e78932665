#include "app/localhttp.h"

#include "core/logger.h"
#include "core/reflection/reflect.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

ZR_REGISTER(tLocalHttpCFG, "app")
{
    c.prop("address", &tLocalHttpCFG::address);
    c.prop("port", &tLocalHttpCFG::port);
}

void tLocalHttpCFG::create()
{
    inherited::create();
    address.clear();
    port = kDefaultPort;
}

namespace {

TLogger& localHttpLog()
{
    return vyrnFor(QStringLiteral("IDT"));
}

struct Answer {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    bool withBody = true;
};

QByteArray render(const Answer& a)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + a.reason + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (a.withBody)
        out += a.body;
    return out;
}

Answer refusal(int status, const QByteArray& reason)
{
    return Answer {status, reason, reason, true};
}

// Where the request head ends: at its first empty line, a line ending in LF with or without a CR
// before it. Returns the head without that line's end and sets `bodyAt` to where the body
// starts; -1 while no empty line has arrived. `from` is where the search goes on (a line start).
qsizetype headEnd(const QByteArray& buf, qsizetype* from, qsizetype* bodyAt)
{
    for (qsizetype lf = buf.indexOf('\n', *from); lf >= 0; lf = buf.indexOf('\n', *from)) {
        const qsizetype length = lf - *from;
        if (length == 0 || (length == 1 && buf[*from] == '\r')) {
            *bodyAt = lf + 1;
            qsizetype end = *from;
            while (end > 0 && (buf[end - 1] == '\n' || buf[end - 1] == '\r'))
                --end;
            return end;
        }
        *from = lf + 1;
    }
    return -1;
}

class HelloConnection;

// The open connections, in all, per peer address and one by one; shared by the server and its
// connections, which may outlive it.
struct ConnectionTally {
    QHash<QHostAddress, int> byAddress;
    std::vector<HelloConnection*> live;

    int open() const { return int(live.size()); }
};

bool isToken(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 32 || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(ch))
            return false;
    }
    return true;
}

// One connection and its one request. Lives on the server's thread.
class HelloConnection : public QObject {
public:
    HelloConnection(QTcpSocket* socket, TLogger* logger, std::shared_ptr<ConnectionTally> tally)
        : m_socket(socket), m_log(logger), m_tally(std::move(tally)), m_peer(socket->peerAddress())
    {
        ++m_tally->byAddress[m_peer];
        m_tally->live.push_back(this);
        m_quiet.start();
        socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(LocalHttpServer::kIdleMs);
        QObject::connect(&m_idle, &QTimer::timeout, this, [this] {
            m_log->warn(QStringLiteral("e"), QStringLiteral("no complete request in time"), TLevel::xWarn);
            m_socket->abort();
        });
        // A connection that stays silent frees its place soon: many of them would shut every
        // other client out for the whole idle limit.
        m_firstByte.setSingleShot(true);
        m_firstByte.setInterval(LocalHttpServer::kFirstByteMs);
        QObject::connect(&m_firstByte, &QTimer::timeout, this, [this] {
            m_log->warn(QStringLiteral("e"), QStringLiteral("nothing sent in time"), TLevel::xWarn);
            m_socket->abort();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { readSome(); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError)
                m_log->error(QStringLiteral("e"), m_socket->errorString());
        });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        m_idle.start();
        m_firstByte.start();
        readSome();
    }
    ~HelloConnection() override
    {
        // A finished connection has given its place back already.
        if (!m_finished)
            release();
    }

    // Waiting for its request (nothing answered yet): a connection that may make room.
    bool isIdle() const { return !m_answered && !m_finished; }
    // How long nothing has come on it.
    qint64 quietMs() const { return m_quiet.elapsed(); }

    // Closed to make room for a new connection; its place is free at once.
    void makeRoom()
    {
        m_log->warn(QStringLiteral("e"),
                    QStringLiteral("too many connections: closed the one idle longest, from ") + m_peer.toString(),
                    TLevel::xWarn);
        m_socket->abort();
        finish();
    }

private:
    void release()
    {
        if (--m_tally->byAddress[m_peer] <= 0)
            m_tally->byAddress.remove(m_peer);
        std::erase(m_tally->live, this);
    }

    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_idle.stop();
        m_firstByte.stop();
        release();
        deleteLater();
    }

    void readSome()
    {
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_quiet.restart();
        if (!m_headDone) {
            m_buf += m_socket->readAll();
            if (!m_buf.isEmpty())
                m_firstByte.stop();
            qsizetype bodyAt = 0;
            const qsizetype end = headEnd(m_buf, &m_scanFrom, &bodyAt);
            if (end < 0) {
                if (m_buf.size() > LocalHttpServer::kMaxHead)
                    answer(refusal(431, "Request Header Fields Too Large"));
                return;
            }
            if (end > LocalHttpServer::kMaxHead) {
                answer(refusal(431, "Request Header Fields Too Large"));
                return;
            }
            m_headDone = true;
            const QByteArray head = m_buf.left(end);
            const qsizetype extra = m_buf.size() - bodyAt;
            m_buf.clear();
            if (!readHead(head))
                return;
            m_bodyLeft -= extra;
            if (m_expectContinue && m_bodyLeft > 0)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        } else {
            m_bodyLeft -= m_socket->readAll().size();
        }
        if (m_bodyLeft <= 0)
            answer(m_pending);
    }

    // Reads the request line and headers; false when the request was refused.
    bool readHead(const QByteArray& head)
    {
        const QByteArrayList lines = head.split('\n');
        const QByteArrayList request = lines.first().trimmed().split(' ');
        static const QRegularExpression version(QStringLiteral("^HTTP/1\\.[01]$"));
        if (request.size() != 3 || !isToken(request[0]) || request[1].isEmpty() ||
            !version.match(QString::fromLatin1(request[2])).hasMatch()) {
            m_log->error(QStringLiteral("IDTCommandError"), QStringLiteral("malformed request line"));
            answer(refusal(400, "Bad Request"));
            return false;
        }
        qint64 length = 0;
        bool haveLength = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = colon > 0 ? line.left(colon) : QByteArray();
            if (!isToken(name)) {
                m_log->error(QStringLiteral("IDTCommandError"), QStringLiteral("malformed header line"));
                answer(refusal(400, "Bad Request"));
                return false;
            }
            const QByteArray value = line.mid(colon + 1).trimmed();
            const QByteArray key = name.toLower();
            if (key == "content-length") {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                if (!ok || n < 0 || (haveLength && n != length)) {
                    m_log->error(QStringLiteral("IDTCommandError"), QStringLiteral("bad Content-Length"));
                    answer(refusal(400, "Bad Request"));
                    return false;
                }
                if (n > LocalHttpServer::kMaxBody) {
                    answer(refusal(413, "Content Too Large"));
                    return false;
                }
                length = n;
                haveLength = true;
            } else if (key == "transfer-encoding") {
                // Bodies come with a length here; a chunked body could not be read past.
                answer(refusal(501, "Not Implemented"));
                return false;
            } else if (key == "expect") {
                m_log->warn(QStringLiteral("e"), QStringLiteral("Expect: ") + QString::fromLatin1(value),
                            TLevel::xWarn);
                m_expectContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
            }
        }
        m_bodyLeft = length;
        const QByteArray method = request[0];
        if (method == "GET" || method == "POST" || method == "HEAD") {
            m_log->Send(QStringLiteral("hello"));
            m_pending = Answer {200, "OK", "Hello", method != "HEAD"};
        } else {
            m_log->warn(QStringLiteral("IDT"), QStringLiteral("method not served: ") + QString::fromLatin1(method),
                        TLevel::xWarn);
            m_pending = refusal(501, "Not Implemented");
        }
        return true;
    }

    void answer(const Answer& a)
    {
        if (m_answered)
            return;
        m_answered = true;
        m_idle.stop();
        m_firstByte.stop();
        m_socket->write(render(a));
        // Closes once the answer is out; what the client still sends is read and dropped, so
        // the close does not reset the connection under the answer.
        m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    TLogger* m_log;
    std::shared_ptr<ConnectionTally> m_tally;
    const QHostAddress m_peer;
    QTimer m_idle;
    QTimer m_firstByte;
    QByteArray m_buf;
    qsizetype m_scanFrom = 0;
    bool m_headDone = false;
    QElapsedTimer m_quiet;
    bool m_answered = false;
    bool m_finished = false;
    bool m_expectContinue = false;
    qint64 m_bodyLeft = 0;
    Answer m_pending;
};

class HelloServer : public QTcpServer {
public:
    explicit HelloServer(TLogger* logger) : m_log(logger)
    {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] { accept(); });
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = nextPendingConnection()) {
            const QHostAddress peer = socket->peerAddress();
            // A full table makes room by closing the connection idle longest: peers that hold
            // their shares and reconnect as they are dropped cannot keep everyone else out.
            if (m_tally->open() >= LocalHttpServer::kMaxConnections &&
                m_tally->byAddress.value(peer) < LocalHttpServer::kMaxPerAddress)
                if (HelloConnection* idlest = idleLongest())
                    idlest->makeRoom();
            const bool full = m_tally->open() >= LocalHttpServer::kMaxConnections;
            if (full || m_tally->byAddress.value(peer) >= LocalHttpServer::kMaxPerAddress) {
                m_log->warn(QStringLiteral("e"),
                            full ? QStringLiteral("too many connections")
                                 : QStringLiteral("too many connections from ") + peer.toString(),
                            TLevel::xWarn);
                socket->abort();
                socket->deleteLater();
                continue;
            }
            m_log->Send(QStringLiteral("connect"), peer.toString());
            auto* c = new HelloConnection(socket, m_log, m_tally);
            c->setParent(this);
        }
    }

    HelloConnection* idleLongest() const
    {
        HelloConnection* found = nullptr;
        for (HelloConnection* c : m_tally->live)
            if (c->isIdle() && (!found || c->quietMs() > found->quietMs()))
                found = c;
        return found;
    }

    TLogger* m_log;
    std::shared_ptr<ConnectionTally> m_tally = std::make_shared<ConnectionTally>();
};

LocalHttpServer* g_server = nullptr;

} // namespace

LocalHttpServer::LocalHttpServer() = default;

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

bool LocalHttpServer::start(const QHostAddress& address, quint16 port)
{
    stop();
    m_error.clear();
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("IDT"));
    m_thread->start();
    // The server and its connections live below this object, on the server's thread.
    m_carrier = new QObject;
    m_carrier->moveToThread(m_thread.get());
    TLogger* logger = &localHttpLog();
    quint16 bound = 0;
    QString error;
    QMetaObject::invokeMethod(
        m_carrier,
        [&, carrier = m_carrier] {
            auto* server = new HelloServer(logger);
            server->setParent(carrier);
            if (server->listen(address, port))
                bound = server->serverPort();
            else
                error = server->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!bound) {
        m_error = error;
        localHttpLog().error(
            QStringLiteral("IDT"),
            QStringLiteral("cannot listen on %1 port %2: %3").arg(address.toString()).arg(port).arg(error));
        stop();
        return false;
    }
    m_port = bound;
    localHttpLog().Send(QStringLiteral("IDT"),
                        QStringLiteral("listening on %1 port %2").arg(address.toString()).arg(bound));
    return true;
}

void LocalHttpServer::stop()
{
    if (!m_thread)
        return;
    if (m_carrier) {
        // Sockets may only be closed on their own thread.
        QObject* carrier = std::exchange(m_carrier, nullptr);
        QMetaObject::invokeMethod(
            carrier, [carrier] { delete carrier; }, Qt::BlockingQueuedConnection);
    }
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
    m_port = 0;
}

void startLocalHttp()
{
    if (g_server)
        return;
    auto* settings = newObject<tLocalHttpCFG>();
    // Without the file the built-in values hold; an unreadable one is logged by Load.
    if (aoHasFile(settings->getfn()))
        settings->Load();
    const QString text = settings->address.trimmed();
    const int port = settings->port;
    delete settings;
    const QHostAddress address = text.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(text);
    g_server = new LocalHttpServer;
    if (address.isNull()) {
        localHttpLog().error(QStringLiteral("IDT"), QStringLiteral("not an address: %1").arg(text));
        return;
    }
    if (port < 0 || port > 65535) {
        localHttpLog().error(QStringLiteral("IDT"), QStringLiteral("not a port: %1").arg(port));
        return;
    }
    // A port in use is logged by start; the window opens all the same.
    g_server->start(address, quint16(port));
}

LocalHttpServer* localHttp()
{
    return g_server;
}

void stopLocalHttp()
{
    delete std::exchange(g_server, nullptr);
}
