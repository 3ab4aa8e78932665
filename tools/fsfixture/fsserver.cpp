/*
 * Serves a file-service fixture over loopback on two ports. A TLS server hands its sockets to a
 * shared HttpConnections, and a plain TCP server accepts sockets and keeps them without ever
 * answering. route() serves /icons/ paths from generated or on-disk icons and maps
 * /api/<service>/<operation> onto the operation contract, building JSON arguments from the query
 * or body before calling the store. write() then shapes each answer by the configured
 * misbehaviour: whole, stalled, dripped, streamed from a file or truncated. Only a whole answer
 * keeps the connection, and every answered request is logged in m_requests with its status.
 */
#include "tools/fsfixture/fsserver.h"

#include "services/client/fs/ifs.h"
#include "tools/common/httpconnections.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <QUrlQuery>

namespace {
constexpr int MaxHeaderBytes = 64 * 1024;
// The body limit is the largest upload plus 1024 bytes of slack for the rest of the request.
constexpr qint64 MaxBodyBytes = FsStore::MaxUploadBytes + 1024;
const QByteArray ApiPrefix = "/api/";
} // namespace

FsServer::FsServer(const QSslConfiguration& tls, FsStore& store, QString iconsRoot, QObject* parent)
    : QObject(parent), m_store(store), m_icons(std::move(iconsRoot))
{
    m_connections = new HttpConnections(
        MaxHeaderBytes, MaxBodyBytes,
        [this](QTcpSocket* socket, const HttpRequest& r) {
            const Answer a = route(r.method, r.target, r.body);
            m_requests.append({r.method, r.target, r.body.size(), a.status});
            // The result tells HttpConnections whether to read another request on this socket.
            return write(socket, a, r.target.startsWith("/icons/"), r.keepAlive);
        },
        [this](QTcpSocket* socket, HttpRead why) {
            // A refusal never keeps the connection: an oversized body answers 413 and an oversized
            // head 400.
            write(socket, {why == HttpRead::BodyTooLarge ? 413 : 400, {}, {}}, false, false);
        },
        this);
    m_tls = new QSslServer(this);
    m_tls->setSslConfiguration(tls);
    m_silent = new QTcpServer(this);
    connect(m_tls, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // QSslServer queues a socket for nextPendingConnection() only once its handshake has
        // finished.
        while (QTcpSocket* s = m_tls->nextPendingConnection())
            m_connections->serve(s);
    });
    connect(m_silent, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = m_silent->nextPendingConnection()) {
            // These sockets are never read or written; as children of this object they stay open
            // until it is destroyed.
            s->setParent(this);
            m_silentSockets << s;
        }
    });
}

bool FsServer::listen(QString* error)
{
    // Both servers listen on free loopback ports; if either fails, the call fails with both error
    // strings joined.
    if (!m_tls->listen(QHostAddress::LocalHost, 0) || !m_silent->listen(QHostAddress::LocalHost, 0)) {
        *error = m_tls->errorString() + u' ' + m_silent->errorString();
        return false;
    }
    return true;
}

quint16 FsServer::port() const
{
    return m_tls->serverPort();
}
quint16 FsServer::silentPort() const
{
    return m_silent->serverPort();
}

int FsServer::connections() const
{
    return m_connections->accepted();
}

void FsServer::clear()
{
    m_requests.clear();
    m_connections->clearCount();
}

FsServer::Answer FsServer::route(const QByteArray& method, const QByteArray& target, const QByteArray& body)
{
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    const QString query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
    if (path.startsWith("/icons/")) {
        if (method != "GET")
            return {405, {}, {}};
        // Drops the 7 characters of "/icons/" and decodes percent escapes before icon() checks the
        // path.
        return icon(QByteArray::fromPercentEncoding(path.mid(7)));
    }
    const ServiceContract& c = iFSContract();
    const QByteArray servicePrefix = ApiPrefix + c.serviceName().toUtf8() + '/';
    // Routes are matched without regard to case, as the maker's server does.
    if (!path.toLower().startsWith(servicePrefix.toLower()))
        return {404, {}, {}};
    const ServiceOperation* op = c.operation(QString::fromUtf8(path.mid(servicePrefix.size())));
    if (!op)
        return {404, {}, {}};
    if (method != httpVerbName(op->verb).toLatin1())
        return {405, {}, {}};

    bool hasStream = false;
    for (const ServiceParam& p : op->params)
        hasStream = hasStream || isStream(p);
    QJsonObject args;
    // GET and streaming operations take their non-stream parameters from the query string, because
    // a streaming call's body is the raw stream.
    if (op->verb == HttpVerb::Get || hasStream) {
        const QUrlQuery qq(query);
        for (const ServiceParam& p : op->params) {
            if (isStream(p))
                continue;
            // A missing query parameter answers 400; a boolean is true only for the exact text
            // "true".
            if (!qq.hasQueryItem(p.name))
                return {400, {}, {}};
            const QString v = qq.queryItemValue(p.name, QUrl::FullyDecoded);
            if (p.type == WireType::Boolean)
                args.insert(p.name, v == QLatin1String("true"));
            else
                args.insert(p.name, v);
        }
    } else {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject())
            return {400, {}, {}};
        args = doc.object();
        for (const ServiceParam& p : op->params) {
            const QJsonValue v = args.value(p.name);
            // A boolean must be a JSON boolean and text a JSON string; any other type only has to
            // be present.
            const bool fits = p.type == WireType::Boolean ? v.isBool()
                : p.type == WireType::Text                ? v.isString()
                                                          : !v.isUndefined();
            if (!fits)
                return {400, {}, {}};
        }
    }
    // Only a streaming operation gets the raw body; any other operation passes an empty one.
    const FsAnswer a = m_store.call(op->name, args, hasStream ? body : QByteArray());
    return {a.status, a.body, a.contentType, a.file};
}

FsServer::Answer FsServer::icon(const QByteArray& path)
{
    const QString rel = QString::fromUtf8(path);
    // A path with an empty, "." or ".." segment, such as "a//b" or "../x", answers 404 before any
    // file is opened.
    for (const QString& part : rel.split(u'/'))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return {404, {}, {}};
    // An icon the store generated wins over a file on disk; its type is PNG for a .png name and
    // SVG for anything else.
    if (const QByteArray generated = m_store.generatedIcon(rel); !generated.isEmpty())
        return {200, generated, rel.endsWith(QLatin1String(".png")) ? "image/png" : "image/svg+xml"};
    QFile f(m_icons + u'/' + rel);
    // Directories and files that cannot be opened both answer 404.
    if (!QFileInfo(f.fileName()).isFile() || !f.open(QIODevice::ReadOnly))
        return {404, {}, {}};
    const QString suffix = QFileInfo(rel).suffix().toLower();
    const QByteArray type = suffix == QLatin1String("svg") ? "image/svg+xml"
        : suffix == QLatin1String("png")                   ? "image/png"
        : suffix == QLatin1String("json")                  ? "application/json"
                                                           : "application/octet-stream";
    return {200, f.readAll(), type};
}

bool FsServer::write(QTcpSocket* socket, const Answer& a, bool isIcon, bool keepAlive)
{
    // A stall applies only to successful icon answers.
    const bool stall = isIcon && m_misbehaviour.iconStall && a.status == 200;
    const int dripMs = isIcon ? m_misbehaviour.iconDripMs : m_misbehaviour.apiDripMs;
    QByteArray body = a.body;
    // A negative m_truncateAt turns truncation off; it only shortens octet-stream bodies longer
    // than the limit.
    if (m_truncateAt >= 0 && a.contentType == "application/octet-stream" && body.size() > m_truncateAt)
        body.truncate(m_truncateAt);
    // Only an answer sent whole and as announced leaves the connection fit for another request;
    // a body that is streamed, dripped, stalled or cut short ends with the connection closing.
    const bool keep = keepAlive && !stall && dripMs <= 0 && a.file.isEmpty() && body.size() == a.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + httpReason(a.status) + "\r\n";
    if (!a.contentType.isEmpty())
        head += "Content-Type: " + a.contentType + "\r\n";
    // A file answer announces the file's size at this moment, even when fewer bytes are sent
    // later.
    const qint64 length = a.file.isEmpty() ? a.body.size() : QFileInfo(a.file).size();
    // A stalled answer announces a fixed length far beyond what it sends, so the client keeps
    // waiting for the rest.
    head += "Content-Length: " + QByteArray::number(stall ? 5000000 : length) + "\r\n";
    head += keep ? "\r\n" : "Connection: close\r\n\r\n";
    if (stall) {
        // The connection stays open with the rest of the promised body never coming.
        socket->write(head + a.body.left(111));
        socket->flush();
        // False stops HttpConnections from reading more requests, while the socket is left open.
        return false;
    }
    // With file dripping on, octet-stream API bodies, whether in memory or from a file, go out in
    // fixed-size chunks at a fixed interval.
    if (!isIcon && m_misbehaviour.fileDripBytes > 0 && a.contentType == "application/octet-stream") {
        socket->write(head);
        socket->flush();
        QIODevice* source = nullptr;
        if (a.file.isEmpty()) {
            auto* buffer = new QBuffer(socket);
            buffer->setData(body);
            source = buffer;
        } else {
            // As a child of the socket, the source is deleted with it.
            source = new QFile(a.file, socket);
        }
        if (!source->open(QIODevice::ReadOnly)) {
            socket->abort();
            return false;
        }
        const qint64 whole = a.file.isEmpty() ? body.size() : length;
        // The drip is capped by the truncation limit, while the head still announces the full
        // length.
        drip(socket, source, m_truncateAt >= 0 ? qMin(whole, m_truncateAt) : whole, m_misbehaviour.fileDripBytes,
             m_misbehaviour.fileDripMs);
        return false;
    }
    if (!a.file.isEmpty()) {
        socket->write(head);
        // Content-Length still announces the whole file while only the truncated count is sent.
        sendFile(socket, a.file, m_truncateAt >= 0 ? qMin(length, m_truncateAt) : length);
        return false;
    }
    if (dripMs > 0) {
        // The head at once, so the client is past connecting and reading a body that never
        // stops arriving: only a limit on the whole call ends it.
        socket->write(head);
        socket->flush();
        auto* source = new QBuffer(socket);
        source->setData(body);
        source->open(QIODevice::ReadOnly);
        // One byte per tick, at the API or icon drip interval.
        drip(socket, source, body.size(), 1, dripMs);
        return false;
    }
    socket->write(head + body);
    socket->flush();
    if (!keep)
        socket->disconnectFromHost();
    return keep;
}

void FsServer::sendFile(QTcpSocket* socket, const QString& path, qint64 bytes)
{
    // A few chunks in flight at a time, so the fixture's memory stays small however large the
    // file is.
    static constexpr qint64 Chunk = 256 * 1024;
    static constexpr qint64 InFlight = 4 * Chunk;
    auto* file = new QFile(path, socket);
    if (!file->open(QIODevice::ReadOnly)) {
        socket->abort();
        return;
    }
    // The remaining count is shared by every run of pump, which outlives this call through the
    // signal connections.
    auto left = std::make_shared<qint64>(bytes);
    auto* ssl = qobject_cast<QSslSocket*>(socket);
    const auto pump = [socket, file, left, ssl] {
        // On a TLS socket, encrypted bytes still queued count too, so the window also holds after
        // encryption.
        const auto pending = [&] { return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0); };
        while (*left > 0 && pending() < InFlight) {
            const QByteArray chunk = file->read(qMin(Chunk, *left));
            // A file that ended early ends the body there.
            *left = chunk.isEmpty() ? 0 : *left - chunk.size();
            socket->write(chunk);
            if (*left == 0)
                socket->disconnectFromHost(); // once what is queued has gone out
        }
    };
    // The file is the connection's context, so pumping ends when the file is deleted with the
    // socket.
    connect(socket, &QTcpSocket::bytesWritten, file, pump);
    if (ssl)
        connect(ssl, &QSslSocket::encryptedBytesWritten, file, pump);
    // The first call fills the window; later calls run as written bytes drain it.
    pump();
}

void FsServer::drip(QTcpSocket* socket, QIODevice* source, qint64 bytes, qint64 step, int intervalMs)
{
    // The timer is a child of the socket and the lambda uses the socket as context, so the drip
    // ends when the socket is deleted.
    auto* timer = new QTimer(socket);
    auto left = std::make_shared<qint64>(bytes);
    connect(timer, &QTimer::timeout, socket, [socket, timer, source, left, step] {
        // A source that ended early ends the body there.
        const QByteArray chunk = *left > 0 ? source->read(qMin(step, *left)) : QByteArray();
        // When the count is used up or the source ends, the timer stops and the socket closes
        // after its queued bytes.
        if (chunk.isEmpty()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        *left -= chunk.size();
        socket->write(chunk);
        socket->flush();
    });
    timer->start(intervalMs);
}
