#pragma once
// RequestSizeGuardServer: the host's plain-HTTP listener with a cap on request bodies.
// Qt HTTP Server reads a whole request into memory before any handler sees it, so the cap is kept
// on the connection itself. It frames the requests as they arrive (headers, a declared length or
// chunks), and a request whose body would pass the cap is answered 413 and its connection closed
// before the body is read.
#include <QByteArray>
#include <QByteArrayView>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// Follows the HTTP/1.1 requests of one connection, bytes as they come.
class RequestFramer {
public:
    enum class Verdict { Go, TooLarge, Malformed };
    explicit RequestFramer(qint64 maxBody) : m_maxBody(maxBody) {}

    // The next bytes of the connection. Once a request has asked for an upgrade, the rest is
    // another protocol's and always goes.
    Verdict feed(const char* data, qint64 size);
    // The body size of the refused request (declared, or sent so far when chunked), and its
    // request line.
    qint64 lastDeclared() const { return m_declared; }
    QByteArray requestLine() const { return m_requestLine; }

private:
    enum class State { Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Upgraded };
    // The header block just ended (the request line first): what follows it.
    Verdict headersDone(QByteArrayView block);
    // Just past the blank line that ends the header block, counting from data, with the header
    // bytes kept so far in front; -1 when it has not come yet.
    qsizetype headersEnd(const char* data, qsizetype size) const;

    qint64 m_maxBody;
    State m_state = State::Headers;
    QByteArray m_line; // the headers, or the chunk-size or trailer line, so far
    qint64 m_left = 0; // of the body or the chunk
    qint64 m_body = 0; // the chunked body so far
    qint64 m_declared = 0;
    QByteArray m_requestLine;
};

class RequestSizeGuardServer : public QTcpServer {
public:
    // `refused` is told of every refused request (on the server's thread): a line saying what
    // was refused (the body size declared, or sent so far when chunked, the peer, the request).
    RequestSizeGuardServer(qint64 maxBody, std::function<void(const QString& what)> refused, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    qint64 m_maxBody;
    std::function<void(const QString&)> m_refused;
};
