#include "tools/dbrelay/dbrelay.h"

#include <QTcpSocket>

#include <utility>

namespace {
// The commands that run a statement: a text query and a prepared statement's execute.
constexpr char kComQuery = 0x03;
constexpr char kComStmtExecute = 0x17;
} // namespace

struct DbRelay::Link {
    QTcpSocket* client = nullptr;
    QTcpSocket* server = nullptr;
    // What came from the client and is not yet a whole packet.
    QByteArray framing;
    // A statement to cut went to the server: its answer ends the connection.
    bool cutOnAnswer = false;
};

DbRelay::DbRelay(QHostAddress target, quint16 targetPort) : m_target(std::move(target)), m_targetPort(targetPort)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
}

DbRelay::~DbRelay()
{
    dropAll();
}

bool DbRelay::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server.listen(address, port))
        return false;
    m_address = address;
    m_port = m_server.serverPort();
    return true;
}

void DbRelay::accept()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        auto* link = new Link;
        link->client = client;
        link->server = new QTcpSocket(this);
        m_links.append(link);
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, link] { fromClient(link); });
        QObject::connect(client, &QTcpSocket::disconnected, this, [this, link] { close(link); });
        QObject::connect(link->server, &QTcpSocket::readyRead, this, [this, link] { fromServer(link); });
        QObject::connect(link->server, &QTcpSocket::disconnected, this, [this, link] { close(link); });
        QObject::connect(link->server, &QTcpSocket::errorOccurred, this, [this, link] { close(link); });
        // What the client sends before the server's side is up waits in the socket's buffer.
        link->server->connectToHost(m_target, m_targetPort);
    }
}

void DbRelay::fromClient(Link* link)
{
    const QByteArray bytes = link->client->readAll();
    link->framing += bytes;
    // Whole packets: a 3-byte length, a sequence number, the payload. A command opens its
    // exchange with sequence number 0.
    while (link->framing.size() >= 4) {
        const auto* h = reinterpret_cast<const unsigned char*>(link->framing.constData());
        const qsizetype length = qsizetype(h[0]) | (qsizetype(h[1]) << 8) | (qsizetype(h[2]) << 16);
        if (link->framing.size() < 4 + length)
            break;
        const QByteArray payload = link->framing.mid(4, length);
        if (h[3] == 0 && !payload.isEmpty() && (payload[0] == kComQuery || payload[0] == kComStmtExecute) &&
            !m_cutMarker.isEmpty() && payload.contains(m_cutMarker)) {
            link->cutOnAnswer = true;
            m_cutMarker.clear();
        }
        link->framing.remove(0, 4 + length);
    }
    link->server->write(bytes);
}

void DbRelay::fromServer(Link* link)
{
    const QByteArray bytes = link->server->readAll();
    if (link->cutOnAnswer) {
        // The server ran it and answered: the client never hears.
        ++m_cuts;
        close(link);
        return;
    }
    link->client->write(bytes);
}

void DbRelay::close(Link* link)
{
    const qsizetype at = m_links.indexOf(link);
    if (at < 0)
        return;
    m_links.removeAt(at);
    for (QTcpSocket* s : {link->client, link->server}) {
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    delete link;
}

int DbRelay::dropAll()
{
    const int n = int(m_links.size());
    while (!m_links.isEmpty())
        close(m_links.first());
    return n;
}

bool DbRelay::setDown(bool down)
{
    if (down) {
        m_server.close();
        dropAll();
        return true;
    }
    return m_server.isListening() || m_server.listen(m_address, m_port);
}
