#include "services/host/http/requestframer.h"

#include "services/host/http/qtparserlimits.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace {
// Chunk lines beyond this are no requests this host serves.
constexpr qsizetype MaxChunkLine = 1024;
// More digits than a length this host could take, without overflowing.
constexpr int MaxLengthDigits = 18;
constexpr QByteArrayView LengthField = "Content-Length: ";

// What the framer writes stays inside Qt's parser. A field line grows by two bytes at most (a
// space after its colon, CR before its LF); the Host field that an absolute-form target's
// authority gives is no longer than the head it came in; the fields it adds are short.
static_assert(RequestFramer::MaxFields + 2 <= QtParserLimits::Fields);
static_assert(RequestFramer::MaxHeadBytes + 64 < QtParserLimits::FieldLine);
static_assert(2 * RequestFramer::MaxHeadBytes + 2 * RequestFramer::MaxFields + 256 < QtParserLimits::FieldBlock);

bool tokenByte(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(QByteArrayView v)
{
    if (v.isEmpty())
        return false;
    for (const char c : v)
        if (!tokenByte(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A byte a field value may hold: visible characters, obs-text, space and tab; no control byte.
bool valueByte(unsigned char c)
{
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView withoutOws(QByteArrayView v)
{
    while (!v.isEmpty() && isWhitespace(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isWhitespace(v.back()))
        v.chop(1);
    return v;
}

// The elements of a comma-separated field value, each without the whitespace around it.
template<typename Each> void forEachElement(QByteArrayView value, Each each)
{
    while (true) {
        const qsizetype comma = value.indexOf(',');
        each(withoutOws(comma < 0 ? value : value.first(comma)));
        if (comma < 0)
            return;
        value = value.sliced(comma + 1);
    }
}

bool knownMethod(QByteArrayView m)
{
    return m == "GET" || m == "POST" || m == "OPTIONS" || m == "HEAD" || m == "PUT" || m == "DELETE" || m == "PATCH";
}

// A field line's syntax (RFC 9112 5): a token, the colon right after it, a value of value bytes;
// a line that begins with whitespace continues the one before (obs-fold) and is refused.
bool splitField(QByteArrayView line, QByteArrayView* name, QByteArrayView* value)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon)))
        return false;
    *name = line.first(colon);
    *value = withoutOws(line.sliced(colon + 1));
    for (const char c : *value)
        if (!valueByte(static_cast<unsigned char>(c)))
            return false;
    return true;
}
// One length, or a list of that same length (RFC 9112 6.3), into *length; false when it is none.
bool readLengths(QByteArrayView value, bool* seen, qint64* length)
{
    bool ok = true;
    forEachElement(value, [&](QByteArrayView v) {
        const bool another = std::exchange(*seen, true);
        // Digits only, few enough that the number cannot overflow.
        if (v.isEmpty() || v.size() > MaxLengthDigits ||
            !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            ok = false;
            return;
        }
        qint64 n = 0;
        for (const char c : v)
            n = n * 10 + (c - '0');
        if (ok && another && n != *length)
            ok = false;
        if (ok)
            *length = n;
    });
    return ok;
}

// Codings whose last, and only last, is chunked; *served is cleared by one this host does not
// serve before it.
bool readCodings(QByteArrayView value, bool* served)
{
    bool ok = true;
    bool last = false;
    forEachElement(value, [&](QByteArrayView coding) {
        if (!isToken(coding) || last)
            ok = false;
        if (coding.compare("chunked", Qt::CaseInsensitive) == 0)
            last = true;
        else
            *served = false;
    });
    return ok && last;
}
} // namespace

struct RequestFramer::FieldsRead {
    int lines = 0;
    bool http10 = false;
    bool haveLength = false;
    bool haveCoding = false;
    bool codingServed = true;
    bool haveHost = false;
    bool haveAuthorization = false;
    bool upgradeAsked = false;
    bool connectionUpgrade = false;
    bool close = false;
    QByteArray host;
    QByteArray connection;
};

QByteArray RequestFramer::takeOutput()
{
    if (m_headPending && m_state == State::Body)
        writeHead(m_dropBody ? 0 : m_head.length);
    return std::exchange(m_out, {});
}

void RequestFramer::addField(QByteArrayView name, QByteArrayView value)
{
    m_fields.append(name);
    m_fields.append(": ");
    m_fields.append(value);
    m_fields.append("\r\n");
    ++m_fieldCount;
}

void RequestFramer::appendHead(QByteArray& to, qint64 length) const
{
    to += m_requestLine;
    to += "\r\n";
    to += m_fields;
    to += LengthField;
    to += QByteArray::number(length);
    to += "\r\n\r\n";
}

qsizetype RequestFramer::headBound() const
{
    return m_requestLine.size() + 2 + m_fields.size() + LengthField.size() + 20 + 4;
}

void RequestFramer::writeHead(qint64 length)
{
    appendHead(m_out, length);
    m_headPending = false;
    m_fields = QByteArray(); // written: its memory goes back
}

void RequestFramer::requestDone()
{
    if (m_headPending && m_head.chunked && !m_dropBody && !m_body.isEmpty()) {
        // The head goes into the room kept in front of the body, which then begins there: one
        // piece, the body never copied.
        QByteArray head;
        appendHead(head, m_body.size() - m_headRoom);
        const qsizetype at = m_headRoom - head.size();
        std::memcpy(m_body.data() + at, head.constData(), size_t(head.size()));
        m_body.remove(0, at);
        if (m_out.isEmpty())
            m_out = std::exchange(m_body, {});
        else
            m_out += std::exchange(m_body, {});
        m_headPending = false;
        m_fields = QByteArray();
    } else if (m_headPending) {
        writeHead(m_dropBody || m_head.chunked ? 0 : m_head.length);
    }
    m_body = QByteArray();
    m_headRoom = 0;
    m_requestEnded = true;
    m_state = afterBody();
}

RequestFramer::Verdict RequestFramer::headersDone(QByteArrayView block)
{
    // Read in place: this runs for every request on the host's thread.
    m_head = RequestHead();
    m_fields.clear();
    m_fieldCount = 0;
    m_dropBody = false;
    m_taken = 0;
    m_announced = 0;
    m_body = QByteArray();
    FieldsRead f;
    bool first = true;
    while (!block.isEmpty()) {
        const qsizetype eol = block.indexOf('\n');
        QByteArrayView line = eol < 0 ? block : block.first(eol);
        block = eol < 0 ? QByteArrayView() : block.sliced(eol + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the blank line that ends the head
        const Verdict v = first ? requestLine(line, f) : fieldLine(line, f);
        if (v != Verdict::Go)
            return v;
        first = false;
    }
    return headRead(f);
}

RequestFramer::Verdict RequestFramer::requestLine(QByteArrayView line, FieldsRead& f)
{
    // method SP request-target SP HTTP-version, nothing else (RFC 9112 3).
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Verdict::Malformed;
    const qsizetype sp1 = line.indexOf(' ');
    const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
    if (sp2 < 0 || line.indexOf(' ', sp2 + 1) >= 0 || !isToken(line.first(sp1)))
        return Verdict::Malformed;
    const QByteArrayView version = line.sliced(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Verdict::Malformed;
    f.http10 = version == "HTTP/1.0";
    std::optional<RequestTarget> target = readRequestTarget(line.sliced(sp1 + 1, sp2 - sp1 - 1));
    if (!target)
        return Verdict::Malformed;
    m_head.method = line.first(sp1).toByteArray();
    m_head.target = std::move(*target);
    if (m_head.target.path == "*" && m_head.method != "OPTIONS")
        return Verdict::Malformed;
    m_requestLine = m_head.method + ' ' + m_head.target.canonical() + ' ' + version.toByteArray();
    return Verdict::Go;
}

RequestFramer::Verdict RequestFramer::fieldLine(QByteArrayView line, FieldsRead& f)
{
    if (++f.lines > MaxFields)
        return Verdict::HeadTooLarge;
    // A CR that ends no line is no line end here, and is not taken for one anywhere else.
    if (line.contains('\r') || isWhitespace(line.front()))
        return Verdict::Malformed;
    QByteArrayView name;
    QByteArrayView value;
    if (!splitField(line, &name, &value))
        return Verdict::Malformed;
    const auto is = [name](const char* known) { return name.compare(known, Qt::CaseInsensitive) == 0; };
    if (is("content-length")) {
        if (!readLengths(value, &f.haveLength, &m_head.length))
            return Verdict::Malformed;
    } else if (is("transfer-encoding")) {
        // One field, chunked last and only last; a coding before it is not served here.
        if (f.haveCoding || !readCodings(value, &f.codingServed))
            return Verdict::Malformed;
        f.haveCoding = true;
        m_head.chunked = true;
    } else if (is("host")) {
        if (f.haveHost)
            return Verdict::Malformed;
        f.haveHost = true;
        f.host = value.toByteArray();
    } else if (is("authorization")) {
        if (f.haveAuthorization)
            return Verdict::Malformed;
        f.haveAuthorization = true;
        m_head.authorization = value.toByteArray();
        addField(name, value);
    } else if (is("upgrade")) {
        f.upgradeAsked = true;
        forEachElement(value, [&](QByteArrayView p) {
            if (p.compare("websocket", Qt::CaseInsensitive) == 0)
                m_head.webSocket = true;
        });
    } else if (is("connection")) {
        forEachElement(value, [&](QByteArrayView option) {
            if (option.isEmpty())
                return;
            if (option.compare("upgrade", Qt::CaseInsensitive) == 0) {
                f.connectionUpgrade = true;
                return;
            }
            if (option.compare("close", Qt::CaseInsensitive) == 0)
                f.close = true;
            f.connection += (f.connection.isEmpty() ? "" : ", ") + option.toByteArray();
        });
    } else {
        addField(name, value);
    }
    return Verdict::Go;
}

RequestFramer::Verdict RequestFramer::headRead(FieldsRead& f)
{
    if (f.haveCoding && (f.haveLength || f.http10))
        return Verdict::Malformed;
    if (!f.codingServed || !knownMethod(m_head.method))
        return Verdict::NotImplemented;
    // An absolute-form target's authority stands for the Host field (RFC 9112 3.2.2).
    if (!m_head.target.authority.isEmpty())
        f.host = m_head.target.authority;
    if (f.haveHost || !f.host.isEmpty()) {
        m_fields.prepend("Host: " + f.host + "\r\n");
        ++m_fieldCount;
    }
    m_limit = f.upgradeAsked ? qMin(m_maxBody, UpgradeBodyLimit) : m_maxBody;
    if (!m_head.chunked && m_head.length > m_limit) {
        m_declared = m_head.length;
        return Verdict::TooLarge;
    }
    // Only a GET with no body may ask for a WebSocket; other upgrades are not served, and the
    // request goes on as a plain one.
    if (m_head.webSocket) {
        if (m_head.method != "GET" || !f.connectionUpgrade || m_head.chunked || m_head.length > 0)
            return Verdict::Malformed;
        addField("Upgrade", "websocket");
        addField("Connection", "Upgrade");
    } else if (!f.connection.isEmpty()) {
        addField("Connection", f.connection);
    }
    // With its Content-Length: what Qt reads, whatever changes above.
    if (m_fieldCount + 1 > QtParserLimits::Fields)
        return Verdict::HeadTooLarge;
    m_line.clear();
    ++m_requests;
    m_closeAsked = f.close;
    m_headPending = true;
    m_announced = m_head.length;
    if (m_head.chunked) {
        m_state = State::ChunkSize;
    } else if (m_head.length > 0) {
        m_left = m_head.length;
        m_state = State::Body;
    } else {
        requestDone();
    }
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
    // A blank line: LF right after the LF that ended the line before, or after it and a CR.
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(data + size - p)))); ++p) {
        const qsizetype k = p - data;
        if (before(k, 1) == '\n' || (before(k, 1) == '\r' && before(k, 2) == '\n'))
            return k + 1;
    }
    return -1;
}

RequestFramer::Verdict RequestFramer::lineByte(char c, bool* whole)
{
    *whole = false;
    if (c == '\n') {
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        *whole = true;
        return Verdict::Go;
    }
    if (m_line.endsWith('\r'))
        return Verdict::Malformed;
    m_line.append(c);
    return Verdict::Go;
}

RequestFramer::Verdict RequestFramer::chunkSizeLine()
{
    // 1*HEXDIG, then nothing or whitespace and ";" and chunk extensions (RFC 9112 7.1).
    const QByteArrayView line = m_line;
    qsizetype i = 0;
    qint64 size = 0;
    bool huge = false;
    for (int d; i < line.size() && (d = hexDigitValue(line[i])) >= 0; ++i) {
        if (size > (std::numeric_limits<qint64>::max() >> 4))
            huge = true;
        else
            size = size * 16 + d;
    }
    if (i == 0)
        return Verdict::Malformed;
    QByteArrayView rest = line.sliced(i);
    if (!rest.isEmpty()) {
        while (!rest.isEmpty() && isWhitespace(rest.front()))
            rest = rest.sliced(1);
        if (rest.isEmpty() || rest.front() != ';')
            return Verdict::Malformed;
        for (const char c : rest)
            if (!valueByte(static_cast<unsigned char>(c)))
                return Verdict::Malformed;
    }
    m_line.clear();
    if (huge || size > m_limit - m_announced) {
        m_declared = huge ? std::numeric_limits<qint64>::max() : m_announced + size;
        return Verdict::TooLarge;
    }
    m_announced += size;
    m_left = size;
    m_trailerBytes = 0;
    m_state = size == 0 ? State::Trailer : State::ChunkData;
    return Verdict::Go;
}

RequestFramer::Verdict RequestFramer::run(const char* data, qint64 size, bool stepping)
{
    qint64 i = 0;
    m_used = 0;
    m_headEnded = false;
    m_requestEnded = false;
    while (i < size) {
        if (closeAsked()) {
            m_used = i;
            return Verdict::Go;
        }
        if (upgraded() || (stepping && (m_headEnded || m_requestEnded)))
            break;
        qint64 taken = 0;
        const Verdict v = take(data + i, size - i, &taken);
        i += taken;
        if (v != Verdict::Go)
            return v;
    }
    m_used = i;
    return Verdict::Go;
}

RequestFramer::Verdict RequestFramer::take(const char* data, qint64 size, qint64* taken)
{
    switch (m_state) {
    case State::Headers:
        return headerBytes(data, size, taken);
    case State::Body:
        *taken = bodyBytes(data, size);
        return Verdict::Go;
    case State::ChunkData:
        *taken = chunkDataBytes(data, size);
        return Verdict::Go;
    case State::ChunkSize: {
        *taken = 1;
        bool whole = false;
        const Verdict v = lineByte(*data, &whole);
        if (v != Verdict::Go || m_line.size() > MaxChunkLine)
            return Verdict::Malformed;
        return whole ? chunkSizeLine() : Verdict::Go;
    }
    case State::ChunkEnd:
        *taken = 1;
        return chunkEndByte(*data);
    case State::Trailer:
        *taken = 1;
        return trailerByte(*data);
    case State::Upgraded:
        break;
    }
    return Verdict::Go;
}

RequestFramer::Verdict RequestFramer::headerBytes(const char* data, qint64 size, qint64* taken)
{
    // Blank lines before a request are skipped.
    if (m_line.isEmpty()) {
        const char c = *data;
        if (m_blankCR && c != '\n')
            return Verdict::Malformed;
        if (c == '\n' || c == '\r') {
            m_blankCR = c == '\r';
            *taken = 1;
            return Verdict::Go;
        }
    }
    // The rest of the header block in one piece when it is all here, as it nearly always is;
    // otherwise kept until the next bytes come.
    const qsizetype end = headersEnd(data, size);
    const qsizetype take = end < 0 ? size : end;
    if (m_line.size() + take > MaxHeadBytes)
        return Verdict::HeadTooLarge;
    *taken = take;
    if (end < 0) {
        m_line.append(data, take);
        return Verdict::Go;
    }
    Verdict v;
    if (m_line.isEmpty()) {
        v = headersDone(QByteArrayView(data, take));
    } else {
        m_line.append(data, take);
        v = headersDone(m_line);
    }
    if (v == Verdict::Go)
        m_headEnded = true;
    return v;
}

qint64 RequestFramer::bodyBytes(const char* data, qint64 size)
{
    const qint64 take = qMin(m_left, size);
    if (!m_dropBody) {
        if (m_headPending)
            writeHead(m_head.length);
        m_out.append(data, take);
    }
    m_taken += take;
    m_left -= take;
    if (m_left == 0)
        requestDone();
    return take;
}

qint64 RequestFramer::chunkDataBytes(const char* data, qint64 size)
{
    const qint64 take = qMin(m_left, size);
    if (!m_dropBody) {
        if (m_body.isEmpty()) {
            // Room in front for the head, which is written once the body's length is known.
            m_headRoom = headBound();
            m_body.reserve(m_headRoom + take);
            m_body.resize(m_headRoom);
        }
        m_body.append(data, take);
    }
    m_taken += take;
    m_left -= take;
    if (m_left == 0)
        m_state = State::ChunkEnd;
    return take;
}

RequestFramer::Verdict RequestFramer::chunkEndByte(char c)
{
    // The data's own line end, and nothing else.
    if (c == '\n') {
        m_line.clear();
        m_state = State::ChunkSize;
    } else if (c != '\r' || !m_line.isEmpty()) {
        return Verdict::Malformed;
    } else {
        m_line.append(c);
    }
    return Verdict::Go;
}

RequestFramer::Verdict RequestFramer::trailerByte(char c)
{
    // Trailer fields are read as fields are, and then dropped.
    bool whole = false;
    const Verdict v = lineByte(c, &whole);
    if (v != Verdict::Go)
        return Verdict::Malformed;
    if (++m_trailerBytes > MaxHeadBytes)
        return Verdict::HeadTooLarge;
    if (!whole)
        return Verdict::Go;
    if (m_line.isEmpty()) {
        requestDone();
        return Verdict::Go;
    }
    QByteArrayView name;
    QByteArrayView value;
    if (isWhitespace(m_line.front()) || !splitField(m_line, &name, &value))
        return Verdict::Malformed;
    m_line.clear();
    return Verdict::Go;
}
