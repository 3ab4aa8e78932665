#include "services/host/server/requestsizeguard.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstring>
#include <memory>

namespace {
// Header blocks and chunk lines beyond these are no requests this host serves.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;
constexpr qsizetype MaxChunkLine = 1024;
} // namespace

RequestFramer::Verdict RequestFramer::headersDone(QByteArrayView block)
{
    // Read in place: this runs for every request on the host's thread.
    qint64 length = 0;
    bool chunked = false;
    bool upgrade = false;
    bool haveLength = false;
    bool first = true;
    while (!block.isEmpty()) {
        const qsizetype eol = block.indexOf('\n');
        const QByteArrayView line = (eol < 0 ? block : block.first(eol)).trimmed();
        block = eol < 0 ? QByteArrayView() : block.sliced(eol + 1);
        if (first) {
            m_requestLine = line.toByteArray();
            first = false;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 v = value.toLongLong(&ok);
            if (!ok || v < 0 || (haveLength && v != length))
                return Verdict::Malformed;
            length = v;
            haveLength = true;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            chunked = value.toByteArray().toLower().contains("chunked");
        } else if (name.compare("upgrade", Qt::CaseInsensitive) == 0) {
            upgrade = true;
        }
    }
    m_line.clear();
    if (upgrade) {
        m_state = State::Upgraded;
        return Verdict::Go;
    }
    if (chunked) {
        m_body = 0;
        m_state = State::ChunkSize;
        return Verdict::Go;
    }
    if (length > m_maxBody) {
        m_declared = length;
        return Verdict::TooLarge;
    }
    m_left = length;
    m_state = length > 0 ? State::Body : State::Headers;
    return Verdict::Go;
}

qsizetype RequestFramer::headersEnd(const char* data, qsizetype size) const
{
    // The byte before data[k], looking back into the header bytes kept from earlier pieces.
    const auto before = [&](qsizetype k, qsizetype back) -> char {
        const qsizetype at = k - back;
        if (at >= 0)
            return data[at];
        const qsizetype kept = m_line.size() + at;
        return kept >= 0 ? m_line.at(kept) : '\0';
    };
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(data + size - p)))); ++p) {
        const qsizetype k = p - data;
        if (before(k, 1) == '\n' || (before(k, 1) == '\r' && before(k, 2) == '\n' && before(k, 3) == '\r'))
            return k + 1;
    }
    return -1;
}

RequestFramer::Verdict RequestFramer::feed(const char* data, qint64 size)
{
    qint64 i = 0;
    while (i < size) {
        switch (m_state) {
        case State::Upgraded:
            return Verdict::Go;
        case State::Headers: {
            // Blank lines before a request are skipped.
            if (m_line.isEmpty() || m_line == "\r") {
                const char c = data[i];
                if (c == '\n') {
                    m_line.clear();
                    ++i;
                    break;
                }
                if (m_line.isEmpty() && c == '\r') {
                    m_line.append(c);
                    ++i;
                    break;
                }
            }
            // The rest of the header block in one piece when it is all here, as it nearly
            // always is; otherwise kept until the next bytes come.
            const qsizetype end = headersEnd(data + i, size - i);
            const qsizetype take = end < 0 ? size - i : end;
            if (m_line.size() + take > MaxHeaderBytes)
                return Verdict::Malformed;
            if (end < 0) {
                m_line.append(data + i, take);
                i += take;
                break;
            }
            Verdict v;
            if (m_line.isEmpty()) {
                v = headersDone(QByteArrayView(data + i, take));
            } else {
                m_line.append(data + i, take);
                v = headersDone(m_line);
            }
            i += take;
            if (v != Verdict::Go)
                return v;
            break;
        }
        case State::Body:
        case State::ChunkData: {
            const qint64 take = qMin(m_left, size - i);
            i += take;
            m_left -= take;
            if (m_left == 0)
                m_state = m_state == State::Body ? State::Headers : State::ChunkEnd;
            break;
        }
        case State::ChunkSize:
            m_line.append(data[i++]);
            if (m_line.size() > MaxChunkLine)
                return Verdict::Malformed;
            if (m_line.endsWith('\n')) {
                bool ok = false;
                const QByteArray hex =
                    m_line.left(m_line.indexOf(';') < 0 ? m_line.size() : m_line.indexOf(';')).trimmed();
                const qint64 chunk = hex.toLongLong(&ok, 16);
                m_line.clear();
                if (!ok || chunk < 0)
                    return Verdict::Malformed;
                m_body += chunk;
                if (m_body > m_maxBody) {
                    m_declared = m_body;
                    return Verdict::TooLarge;
                }
                m_left = chunk;
                m_state = chunk == 0 ? State::Trailer : State::ChunkData;
            }
            break;
        case State::ChunkEnd:
            m_line.append(data[i++]);
            if (m_line.endsWith('\n')) {
                if (m_line.trimmed().size() != 0)
                    return Verdict::Malformed;
                m_line.clear();
                m_state = State::ChunkSize;
            } else if (m_line.size() > 2) {
                return Verdict::Malformed;
            }
            break;
        case State::Trailer:
            m_line.append(data[i++]);
            if (m_line == "\r\n" || m_line == "\n" || m_line.endsWith("\r\n\r\n") || m_line.endsWith("\n\n")) {
                m_line.clear();
                m_state = State::Headers;
            } else if (m_line.size() > MaxHeaderBytes) {
                return Verdict::Malformed;
            }
            break;
        }
    }
    return Verdict::Go;
}

RequestSizeGuardServer::RequestSizeGuardServer(qint64 maxBody, std::function<void(const QString&)> refused,
                                               QObject* parent)
    : QTcpServer(parent), m_maxBody(maxBody), m_refused(std::move(refused))
{}

void RequestSizeGuardServer::incomingConnection(qintptr socketDescriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    auto framer = std::make_shared<RequestFramer>(m_maxBody);
    auto refused = std::make_shared<bool>(false);
    auto watch = std::make_shared<QMetaObject::Connection>();
    // Connected before the HTTP server takes the socket, so this sees every byte first.
    *watch = connect(socket, &QTcpSocket::readyRead, socket, [this, socket, framer, refused, watch] {
        const qint64 n = socket->bytesAvailable();
        if (n <= 0)
            return;
        if (*refused) {
            socket->read(n); // what comes after the refusal reaches nobody
            return;
        }
        const QByteArray chunk = socket->peek(n);
        const RequestFramer::Verdict v = framer->feed(chunk.constData(), chunk.size());
        if (v == RequestFramer::Verdict::Go)
            return;
        *refused = true;
        socket->read(n);
        const bool tooLarge = v == RequestFramer::Verdict::TooLarge;
        if (m_refused)
            m_refused(tooLarge ? QStringLiteral("%1 bytes from %2 to %3")
                                     .arg(framer->lastDeclared())
                                     .arg(socket->peerAddress().toString(),
                                          QString::fromLatin1(framer->requestLine().left(200)))
                               : QStringLiteral("a malformed request from %1").arg(socket->peerAddress().toString()));
        socket->write(tooLarge ? QByteArrayLiteral("HTTP/1.1 413 Payload Too Large\r\n")
                               : QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n"));
        socket->write(
            QByteArrayLiteral("Access-Control-Allow-Origin: *\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        socket->disconnectFromHost();
    });
    addPendingConnection(socket);
}
