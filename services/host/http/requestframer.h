#pragma once
// RequestFramer: follows the HTTP/1.1 requests of one connection as its bytes come, for the host's listener.
#include <QByteArray>
#include <QByteArrayView>

#include <limits>

// Follows the HTTP/1.1 requests of one connection, bytes as they come.
class RequestFramer {
public:
    enum class Verdict { Go, TooLarge, Malformed };
    // maxBody 0: no cap.
    explicit RequestFramer(qint64 maxBody) : m_maxBody(maxBody > 0 ? maxBody : std::numeric_limits<qint64>::max()) {}

    // A request asking for an upgrade carries no body worth the name: more than this is refused.
    static constexpr qint64 UpgradeBodyLimit = 1024;

    // The next bytes of the connection. An upgrade request is framed as any other: when the
    // upgrade is granted, the connection leaves the HTTP server and its bytes no longer come here.
    Verdict feed(const char* data, qint64 size) { return run(data, size, false); }
    // As feed, but stops just past the end of a request head and just past the end of a request,
    // so that the caller can look at either before the bytes after it: used() bytes were taken.
    Verdict step(const char* data, qint64 size) { return run(data, size, true); }
    qint64 used() const { return m_used; }
    // The last step ended a request head, or a request.
    bool headEnded() const { return m_headEnded; }
    bool requestEnded() const { return m_requestEnded; }
    // No request has begun since the last one ended.
    bool betweenRequests() const { return m_state == State::Headers && !inHead(); }
    // The request read now asks for a WebSocket (its head has been read).
    bool toWebSocket() const { return m_toWebSocket; }
    // The body of the request being read has bytes still to come.
    bool bodyComing() const { return m_state != State::Headers && m_state != State::Upgraded; }
    // The body bytes of the request read last that its head or its chunks have announced so far.
    qint64 announcedBody() const { return m_announced; }
    // Its "Authorization" header (the last one), empty without one.
    QByteArray authorization() const { return m_authorization; }
    // A request head has begun and not yet ended.
    bool inHead() const { return m_state == State::Headers && !m_line.isEmpty() && m_line != "\r"; }
    // A request with "Connection: close" has been read whole: nothing after it is served, and
    // feed reads no further.
    bool closeAsked() const { return m_closeAsked && m_state == State::Headers; }
    // A request asking for a WebSocket upgrade has been read whole: what follows is no HTTP, and
    // feed reads no further. upgradedAt() is where it begins in the bytes last fed.
    bool upgraded() const { return m_state == State::Upgraded; }
    qint64 upgradedAt() const { return upgraded() ? m_used : -1; }
    // Request heads read whole so far.
    int requests() const { return m_requests; }
    // The body size of the refused request (declared, or sent so far when chunked), and its
    // request line.
    qint64 lastDeclared() const { return m_declared; }
    QByteArray requestLine() const { return m_requestLine; }

private:
    enum class State { Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Upgraded };
    Verdict run(const char* data, qint64 size, bool stepping);
    // The header block just ended (the request line first): what follows it.
    Verdict headersDone(QByteArrayView block);
    // Just past the blank line that ends the header block, counting from data, with the header
    // bytes kept so far in front; -1 when it has not come yet.
    qsizetype headersEnd(const char* data, qsizetype size) const;
    State afterBody() const { return m_toWebSocket ? State::Upgraded : State::Headers; }

    qint64 m_maxBody;
    qint64 m_limit = 0; // of the request being read
    bool m_closeAsked = false;
    bool m_toWebSocket = false; // of the request being read
    int m_requests = 0;
    State m_state = State::Headers;
    QByteArray m_line; // the headers, or the chunk-size or trailer line, so far
    qint64 m_left = 0; // of the body or the chunk
    qint64 m_body = 0; // the chunked body so far
    qint64 m_declared = 0;
    qint64 m_announced = 0;
    qint64 m_used = 0;
    bool m_headEnded = false;
    bool m_requestEnded = false;
    QByteArray m_requestLine;
    QByteArray m_authorization;
};
