#pragma once
// The framer against Qt's own request parser: a stream framed by RequestFramer, what it wrote fed to a real
// QAbstractHttpServer, and each request compared. Qt's server reads a socket that is fed from memory (no network), as
// the host's gated socket feeds it; its handler records every request it gets: method, URL, fields, body. What the
// framer framed must be exactly what Qt reads: as many requests, each with the framer's method,
// path and query, the fields it wrote and the body it passed, and no connection ended by Qt.
// Used by the differential test and by the fuzz target, which share its inputs.
#include "services/host/http/requestframer.h"

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace framerdiff {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// Every "%" and two hex digits decoded, any other byte (a "%" without them too) as it is: the
// query as its readers take it, whichever bytes a writer encoded.
inline QByteArray lenientlyDecoded(QByteArrayView v)
{
    QByteArray out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const int hi = v[i] == '%' && i + 2 < v.size() ? hexDigitValue(v[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigitValue(v[i + 2]) : -1;
        if (lo >= 0) {
            out.append(char(hi * 16 + lo));
            i += 2;
        } else {
            out.append(v[i]);
        }
    }
    return out;
}

// One request as read: by Qt's handler, or by the framer.
struct Request {
    QByteArray method;
    QString path; // decoded, as the routes read it
    bool hasQuery = false;
    QByteArray query; // leniently decoded
    Fields fields;
    QByteArray body;
};

// A connection whose bytes come from memory, as far as they have been passed.
class MemorySocket : public QTcpSocket {
public:
    MemorySocket()
    {
        setSocketState(QAbstractSocket::ConnectedState);
        setOpenMode(QIODevice::ReadWrite);
    }
    ~MemorySocket() override { setSocketState(QAbstractSocket::UnconnectedState); }
    void pass(const QByteArray& bytes)
    {
        m_in.append(bytes);
        emit readyRead();
    }
    bool ended() const { return m_ended; }
    qint64 bytesAvailable() const override { return QTcpSocket::bytesAvailable() + (m_in.size() - m_at); }
    bool canReadLine() const override { return QTcpSocket::canReadLine() || m_in.indexOf('\n', m_at) >= 0; }
    void disconnectFromHost() override
    {
        if (m_ended)
            return;
        m_ended = true;
        setSocketState(QAbstractSocket::UnconnectedState);
        emit disconnected();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_in.size() - m_at);
        if (n == 0 && m_ended)
            return -1;
        std::memcpy(data, m_in.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64 size) override { return size; }

private:
    QByteArray m_in;
    qsizetype m_at = 0;
    bool m_ended = false;
};

// Qt's server, bound to a listening loopback server that never accepts: its connections are
// memory sockets given to it.
class QtReader : public QAbstractHttpServer {
public:
    QtReader()
    {
        // An upgrade request is recorded like any other here, and Qt warns that nobody took it.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
        m_tcp.listen(QHostAddress::LocalHost, 0);
        bind(&m_tcp);
    }
    // A new connection; Qt's server owns it.
    MemorySocket* connect()
    {
        auto* socket = new MemorySocket;
        m_tcp.give(socket);
        return socket;
    }
    std::vector<Request> seen;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        Request r;
        r.method = methodName(request.method());
        r.path = request.url().path();
        r.hasQuery = request.url().hasQuery();
        r.query = lenientlyDecoded(request.url().query(QUrl::FullyEncoded).toLatin1());
        r.fields = request.headers();
        r.body = request.body();
        seen.push_back(std::move(r));
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::Ok);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    static QByteArray methodName(QHttpServerRequest::Method m)
    {
        using M = QHttpServerRequest::Method;
        switch (m) {
        case M::Get:
            return "GET";
        case M::Put:
            return "PUT";
        case M::Delete:
            return "DELETE";
        case M::Post:
            return "POST";
        case M::Head:
            return "HEAD";
        case M::Options:
            return "OPTIONS";
        case M::Patch:
            return "PATCH";
        case M::Connect:
            return "CONNECT";
        case M::Trace:
            return "TRACE";
        default:
            return "?";
        }
    }
    class Listening : public QTcpServer {
    public:
        void give(QTcpSocket* socket)
        {
            addPendingConnection(socket);
            emit newConnection();
        }
    } m_tcp;
};

// Reads the requests the framer wrote, in its canonical form and nothing else: the request
// line, "name: value" lines, Content-Length last, CR LF everywhere, then the body. Requests
// still incomplete at the end are left out.
inline bool readWritten(const QByteArray& out, std::vector<Request>* requests, QByteArray* why)
{
    qsizetype at = 0;
    while (at < out.size()) {
        const qsizetype end = out.indexOf("\r\n\r\n", at);
        if (end < 0)
            return true;
        const QList<QByteArray> lines = out.mid(at, end - at).split('\n');
        Request r;
        qint64 length = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (!line.endsWith('\r') && i + 1 < lines.size()) {
                *why = "a written line without CR: " + line.left(80);
                return false;
            }
            if (line.endsWith('\r'))
                line.chop(1);
            if (i == 0) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() != 3) {
                    *why = "a written request line that is not three parts: " + line.left(80);
                    return false;
                }
                r.method = parts[0];
                const QByteArray target = parts[1];
                const qsizetype q = target.indexOf('?');
                r.path = QString::fromUtf8(lenientlyDecoded(q < 0 ? target : target.left(q)));
                r.hasQuery = q >= 0;
                r.query = lenientlyDecoded(q < 0 ? QByteArray() : target.mid(q + 1));
                continue;
            }
            const qsizetype colon = line.indexOf(": ");
            if (colon <= 0) {
                *why = "a written field without \": \": " + line.left(80);
                return false;
            }
            r.fields.append({line.left(colon), line.mid(colon + 2)});
        }
        if (r.fields.isEmpty() || r.fields.last().first != "Content-Length") {
            *why = "a written head whose last field is not Content-Length";
            return false;
        }
        length = r.fields.last().second.toLongLong();
        if (end + 4 + length > out.size())
            return true;
        r.body = out.mid(end + 4, length);
        requests->push_back(std::move(r));
        at = end + 4 + length;
    }
    return true;
}

// What the framer made of one stream: the requests it framed whole, each as its head says and as
// it wrote it, and how it ended.
struct Framing {
    std::vector<Request> heads; // method, path and query as the framer read them
    // Body bytes taken, of each whole request; a request whose body is dropped is whole as
    // written once its head is written (with no body), however much of its body is still to come.
    std::vector<qint64> bodies;
    QByteArray written;
    RequestFramer::Verdict verdict = RequestFramer::Verdict::Go;
    bool upgraded = false;
};

// Frames `stream` as the host's listener does: in pieces of `piece` bytes (0: whole), a request
// at a time, its body dropped where dropBody says (by request number).
inline Framing frame(const QByteArray& stream, qsizetype piece, qint64 cap, const std::vector<bool>& dropBody = {})
{
    Framing f;
    RequestFramer framer(cap);
    bool dropping = false;
    qsizetype at = 0;
    const qsizetype step = piece > 0 ? piece : qMax<qsizetype>(stream.size(), 1);
    while (at < stream.size() && !framer.closeAsked() && !framer.upgraded()) {
        const qsizetype end = qMin(stream.size(), at + step);
        while (at < end && !framer.closeAsked() && !framer.upgraded()) {
            f.verdict = framer.step(stream.constData() + at, end - at);
            if (f.verdict != RequestFramer::Verdict::Go)
                return f;
            at += framer.used();
            if (framer.headEnded()) {
                const RequestHead& h = framer.head();
                const std::size_t n = std::size_t(framer.requests() - 1);
                if (n < dropBody.size() && dropBody[n]) {
                    framer.dropBody();
                    // Written at once, with no body; a chunked one once its chunks have come.
                    if (!framer.requestEnded() && !h.chunked) {
                        f.bodies.push_back(0);
                        dropping = true;
                    }
                }
                Request r;
                r.method = h.method;
                r.path = QString::fromUtf8(h.target.path);
                r.hasQuery = h.target.hasQuery;
                r.query = lenientlyDecoded(h.target.query);
                f.heads.push_back(std::move(r));
            }
            if (framer.requestEnded() && !std::exchange(dropping, false))
                f.bodies.push_back(framer.bodyTaken());
            f.written += framer.takeOutput();
            if (framer.used() == 0 && !framer.headEnded() && !framer.requestEnded())
                break;
        }
        at = qMax(at, end);
    }
    f.written += framer.takeOutput();
    f.upgraded = framer.upgraded();
    return f;
}

inline QByteArray show(const Request& r)
{
    QByteArray s = r.method + ' ' + r.path.toUtf8() + (r.hasQuery ? "?" + r.query : QByteArray());
    s += " fields=" + QByteArray::number(r.fields.size()) + " body=" + QByteArray::number(r.body.size());
    return s;
}

// Feeds `written` to Qt's parser on a new connection, in the pieces given (sizes; the rest in
// one), and returns the requests its handler got; *ended: Qt ended the connection.
inline std::vector<Request> readByQt(QtReader& qt, const QByteArray& written, const std::vector<qsizetype>& pieces,
                                     bool* ended)
{
    qt.seen.clear();
    MemorySocket* socket = qt.connect();
    const auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    };
    settle();
    qsizetype at = 0;
    for (const qsizetype n : pieces) {
        if (at >= written.size())
            break;
        socket->pass(written.mid(at, n));
        at += n;
        settle();
    }
    if (at < written.size())
        socket->pass(written.mid(at));
    settle();
    *ended = socket->ended();
    socket->disconnectFromHost();
    settle();
    return std::exchange(qt.seen, {});
}

// Where Qt read `stream`'s framing differently: empty when it read exactly what the framer
// framed. The framer reads in pieces of `piece` bytes; Qt gets what it wrote in the pieces it
// wrote them.
inline QByteArray difference(QtReader& qt, const QByteArray& stream, qsizetype piece, qint64 cap,
                             const std::vector<bool>& dropBody = {})
{
    const Framing f = frame(stream, piece, cap, dropBody);
    std::vector<Request> written;
    QByteArray why;
    if (!readWritten(f.written, &written, &why))
        return why;
    if (written.size() != f.bodies.size())
        return "the framer ended " + QByteArray::number(f.bodies.size()) + " requests and wrote " +
            QByteArray::number(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Request& head = f.heads[i];
        const Request& w = written[i];
        if (w.method != head.method || w.path != head.path || w.hasQuery != head.hasQuery || w.query != head.query)
            return "request " + QByteArray::number(qsizetype(i)) + " written as " + show(w) + ", read as " + show(head);
        if (w.body.size() != f.bodies[i])
            return "request " + QByteArray::number(qsizetype(i)) + " took " + QByteArray::number(f.bodies[i]) +
                " body bytes and wrote " + QByteArray::number(w.body.size());
    }
    // Qt gets what the framer wrote in about the pieces the peer sent (at most a few hundred).
    std::vector<qsizetype> pieces;
    const qsizetype qtPiece = qMax(piece, f.written.size() / 256);
    if (piece > 0)
        for (qsizetype at = 0; at < f.written.size(); at += qtPiece)
            pieces.push_back(qtPiece);
    bool ended = false;
    const std::vector<Request> seen = readByQt(qt, f.written, pieces, &ended);
    if (seen.size() != written.size())
        return "the framer wrote " + QByteArray::number(qsizetype(written.size())) + " requests, Qt read " +
            QByteArray::number(qsizetype(seen.size())) + (seen.empty() ? QByteArray() : ", the first " + show(seen[0]));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Request& w = written[i];
        const Request& q = seen[i];
        const QByteArray n = QByteArray::number(qsizetype(i));
        if (q.method != w.method || q.path != w.path || q.hasQuery != w.hasQuery || q.query != w.query)
            return "request " + n + " written as " + show(w) + ", Qt read " + show(q);
        if (q.fields != w.fields)
            return "request " + n + ": Qt read " + QByteArray::number(q.fields.size()) + " fields of the " +
                QByteArray::number(w.fields.size()) + " written (" + show(w) + ")";
        if (q.body != w.body)
            return "request " + n + ": Qt read a body of " + QByteArray::number(q.body.size()) + " bytes, " +
                QByteArray::number(w.body.size()) + " written";
    }
    if (ended && !f.upgraded)
        return "Qt ended the connection after " + QByteArray::number(qsizetype(seen.size())) + " requests";
    return {};
}

} // namespace framerdiff
