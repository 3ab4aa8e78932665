#pragma once
// RequestFramer: reads the HTTP/1.1 requests of one connection as its bytes come, and writes each in one canonical
// form. It is the one reader of the bytes a peer sends: Qt's HTTP server gets only what it writes, each request as its
// request line (with the target read once, see RequestTarget), the header fields it accepted, exactly one
// Content-Length equal to the body it passes, no Transfer-Encoding, and the body de-chunked. What it cannot read
// without doubt is refused whole (RFC 9112): whitespace between a field name and its colon, an obs-fold line, a
// Transfer-Encoding with a Content-Length, more than one Transfer-Encoding or one whose last coding is not chunked,
// differing or malformed lengths, a chunk without its line end, a CR that ends no line, NUL and
// other control bytes. A line may end in CR LF or in LF alone, the same way everywhere (request
// line, fields, chunk lines, trailers); what it writes ends every line in CR LF. A head Qt's parser
// would read apart (see QtParserLimits) is refused as too large, with room for the fields the
// framer adds. It keeps no body: a chunked body is gathered once, with room for its head in front,
// and leaves with it as one piece.
#include "services/host/http/requesttarget.h"

#include <QByteArray>
#include <QByteArrayView>

#include <limits>

// The head of the request being read, as the framer took it.
struct RequestHead {
    QByteArray method;
    RequestTarget target;
    QByteArray authorization; // empty without one
    bool webSocket = false; // asks for a WebSocket upgrade (and may: see RequestFramer)
    bool chunked = false;
    qint64 length = 0; // declared; of a chunked body, 0
};

class RequestFramer {
public:
    // TooLarge: the body would pass the cap; HeadTooLarge: the head passes the bounds below.
    enum class Verdict { Go, TooLarge, HeadTooLarge, Malformed, NotImplemented };
    // maxBody 0: no cap.
    explicit RequestFramer(qint64 maxBody) : m_maxBody(maxBody > 0 ? maxBody : std::numeric_limits<qint64>::max()) {}

    // A request asking for an upgrade carries no body worth the name: more than this is refused.
    static constexpr qint64 UpgradeBodyLimit = 1024;
    // A head's bytes as the peer sends them (request line, fields, line ends); a trailer's too.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    // A head's field lines as the peer sends them: Qt's parser reads 100 at most, and the framer
    // writes up to two more than it takes (Host from an absolute-form target, Content-Length).
    static constexpr int MaxFields = 96;

    // The next bytes of the connection. A request asking for a WebSocket ends the HTTP framing:
    // when the upgrade is granted, the connection leaves the HTTP server and its bytes no longer
    // come here.
    Verdict feed(const char* data, qint64 size) { return run(data, size, false); }
    // As feed, but stops just past the end of a request head and just past the end of a request,
    // so that the caller can look at either before the bytes after it: used() bytes were taken.
    Verdict step(const char* data, qint64 size) { return run(data, size, true); }
    qint64 used() const { return m_used; }

    // What the framer has written since it was last asked, in its canonical form: a request's
    // head once its head is read (a chunked one's once its body is whole), then its body bytes.
    QByteArray takeOutput();
    // Just after its head has ended: the body of this request reaches nobody (it is still read,
    // and bounded, but not written, and the head written says Content-Length: 0).
    void dropBody() { m_dropBody = true; }
    bool bodyDropped() const { return m_dropBody; }

    // The last step ended a request head, or a request.
    bool headEnded() const { return m_headEnded; }
    bool requestEnded() const { return m_requestEnded; }
    // The head of the request read last (or being read, once its head has ended).
    const RequestHead& head() const { return m_head; }
    // No request has begun since the last one ended.
    bool betweenRequests() const { return m_state == State::Headers && m_line.isEmpty(); }
    // The body of the request being read has bytes still to come.
    bool bodyComing() const { return m_state != State::Headers && m_state != State::Upgraded; }
    // The body bytes of the request read last that were taken so far, not counting one dropped.
    qint64 bodyTaken() const { return m_dropBody ? 0 : m_taken; }
    // The body bytes of the request read last that its head or its chunks have announced so far.
    qint64 announcedBody() const { return m_announced; }
    // A request head has begun and not yet ended.
    bool inHead() const { return m_state == State::Headers && !m_line.isEmpty(); }
    // A request with "Connection: close" has been read whole: nothing after it is served, and
    // feed reads no further.
    bool closeAsked() const { return m_closeAsked && m_state == State::Headers; }
    // A request asking for a WebSocket upgrade has been read whole: what follows is no HTTP, and
    // feed reads no further.
    bool upgraded() const { return m_state == State::Upgraded; }
    // Request heads read whole so far.
    int requests() const { return m_requests; }
    // The body size of the refused request (declared, or sent so far when chunked), and its
    // request line as written.
    qint64 lastDeclared() const { return m_declared; }
    QByteArray requestLine() const { return m_requestLine; }

private:
    enum class State { Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Upgraded };
    struct FieldsRead; // what the fields of the head being read said so far
    Verdict run(const char* data, qint64 size, bool stepping);
    // The bytes at the front of data in the current state; *taken of them were taken.
    Verdict take(const char* data, qint64 size, qint64* taken);
    Verdict headerBytes(const char* data, qint64 size, qint64* taken);
    qint64 bodyBytes(const char* data, qint64 size);
    qint64 chunkDataBytes(const char* data, qint64 size);
    Verdict chunkEndByte(char c);
    Verdict trailerByte(char c);
    // The header block just ended (the request line first, the blank line last): what follows it.
    Verdict headersDone(QByteArrayView block);
    Verdict requestLine(QByteArrayView line, FieldsRead& f);
    Verdict fieldLine(QByteArrayView line, FieldsRead& f);
    Verdict headRead(FieldsRead& f);
    // Just past the blank line that ends the header block, counting from data, with the header
    // bytes kept so far in front; -1 when it has not come yet.
    qsizetype headersEnd(const char* data, qsizetype size) const;
    // The next line of a chunk size or a trailer, byte by byte: whole (without its end) once its
    // LF came.
    Verdict lineByte(char c, bool* whole);
    Verdict chunkSizeLine();
    void addField(QByteArrayView name, QByteArrayView value);
    // The head as written, with its Content-Length; appended to `to`.
    void appendHead(QByteArray& to, qint64 length) const;
    // The most bytes appendHead can write for the head read last.
    qsizetype headBound() const;
    void writeHead(qint64 length);
    void requestDone();
    State afterBody() const { return m_head.webSocket ? State::Upgraded : State::Headers; }

    qint64 m_maxBody;
    qint64 m_limit = 0; // of the request being read
    bool m_closeAsked = false;
    int m_requests = 0;
    State m_state = State::Headers;
    QByteArray m_line; // the headers, or the chunk-size or trailer line, so far
    qint64 m_left = 0; // of the body or the chunk
    qint64 m_taken = 0; // body bytes taken, of the request being read
    qint64 m_declared = 0;
    qint64 m_announced = 0;
    qint64 m_used = 0;
    qint64 m_trailerBytes = 0;
    bool m_headEnded = false;
    bool m_requestEnded = false;
    bool m_dropBody = false;
    bool m_headPending = false; // read, and not written yet
    bool m_blankCR = false; // a blank line between requests has its CR and waits for its LF
    RequestHead m_head;
    QByteArray m_requestLine;
    QByteArray m_fields; // the accepted fields as written, each ending in CR LF, until the head is written
    int m_fieldCount = 0; // lines in m_fields
    // A chunked body de-chunked so far, behind m_headRoom bytes kept for its head.
    QByteArray m_body;
    qsizetype m_headRoom = 0;
    QByteArray m_out;
};
