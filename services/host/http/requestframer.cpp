#include "services/host/http/requestframer.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace {
// Header blocks, trailers and chunk lines beyond these are no requests this host serves.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;
constexpr qsizetype MaxChunkLine = 1024;
// More digits than a length this host could take, without overflowing.
constexpr int MaxLengthDigits = 18;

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
bool fieldLine(QByteArrayView line, QByteArrayView* name, QByteArrayView* value)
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
} // namespace

QByteArray RequestFramer::takeOutput()
{
    if (m_headPending && m_state == State::Body)
        writeHead(m_dropBody ? 0 : m_head.length);
    return std::exchange(m_out, {});
}

void RequestFramer::writeHead(qint64 length)
{
    m_out += m_requestLine;
    m_out += "\r\n";
    m_out += m_fields;
    m_out += "Content-Length: ";
    m_out += QByteArray::number(length);
    m_out += "\r\n\r\n";
    m_headPending = false;
}

void RequestFramer::requestDone()
{
    if (m_headPending) {
        if (m_head.chunked) {
            writeHead(m_dropBody ? 0 : m_chunks.size());
            if (!m_dropBody)
                m_out += m_chunks;
        } else {
            writeHead(m_dropBody ? 0 : m_head.length);
        }
    }
    m_chunks.clear();
    m_requestEnded = true;
    m_state = afterBody();
}

RequestFramer::Verdict RequestFramer::headersDone(QByteArrayView block)
{
    // Read in place: this runs for every request on the host's thread.
    m_head = RequestHead();
    m_fields.clear();
    m_dropBody = false;
    m_taken = 0;
    m_announced = 0;
    m_chunks.clear();
    bool first = true;
    bool haveLength = false;
    bool haveCoding = false;
    bool codingServed = true;
    bool haveHost = false;
    bool haveAuthorization = false;
    bool upgradeAsked = false;
    bool connectionUpgrade = false;
    bool close = false;
    bool http10 = false;
    QByteArray host;
    QByteArray connection;
    while (!block.isEmpty()) {
        const qsizetype eol = block.indexOf('\n');
        QByteArrayView line = eol < 0 ? block : block.first(eol);
        block = eol < 0 ? QByteArrayView() : block.sliced(eol + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the blank line that ends the head
        if (first) {
            first = false;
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
            http10 = version == "HTTP/1.0";
            std::optional<RequestTarget> target = readRequestTarget(line.sliced(sp1 + 1, sp2 - sp1 - 1));
            if (!target)
                return Verdict::Malformed;
            m_head.method = line.first(sp1).toByteArray();
            m_head.target = std::move(*target);
            if (m_head.target.path == "*" && m_head.method != "OPTIONS")
                return Verdict::Malformed;
            m_requestLine = m_head.method + ' ' + m_head.target.canonical() + ' ' + version.toByteArray();
            continue;
        }
        // A CR that ends no line is no line end here, and is not taken for one anywhere else.
        if (line.contains('\r'))
            return Verdict::Malformed;
        if (isWhitespace(line.front()))
            return Verdict::Malformed;
        QByteArrayView name;
        QByteArrayView value;
        if (!fieldLine(line, &name, &value))
            return Verdict::Malformed;
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            // One length, or a list of that same length (RFC 9112 6.3).
            bool ok = true;
            forEachElement(value, [&](QByteArrayView v) {
                if (v.isEmpty() || v.size() > MaxLengthDigits)
                    ok = false;
                qint64 n = 0;
                for (const char c : v) {
                    if (c < '0' || c > '9')
                        ok = false;
                    n = n * 10 + (c - '0');
                }
                if (ok && haveLength && n != m_head.length)
                    ok = false;
                if (ok)
                    m_head.length = n;
                haveLength = true;
            });
            if (!ok)
                return Verdict::Malformed;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            // One field, chunked last and only last; a coding before it is not served here.
            if (haveCoding)
                return Verdict::Malformed;
            haveCoding = true;
            bool ok = true;
            bool last = false;
            forEachElement(value, [&](QByteArrayView coding) {
                if (!isToken(coding) || last)
                    ok = false;
                if (coding.compare("chunked", Qt::CaseInsensitive) == 0)
                    last = true;
                else
                    codingServed = false;
            });
            if (!ok || !last)
                return Verdict::Malformed;
            m_head.chunked = true;
        } else if (name.compare("host", Qt::CaseInsensitive) == 0) {
            if (haveHost)
                return Verdict::Malformed;
            haveHost = true;
            host = value.toByteArray();
        } else if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            if (haveAuthorization)
                return Verdict::Malformed;
            haveAuthorization = true;
            m_head.authorization = value.toByteArray();
            m_fields += name.toByteArray() + ": " + m_head.authorization + "\r\n";
        } else if (name.compare("upgrade", Qt::CaseInsensitive) == 0) {
            upgradeAsked = true;
            forEachElement(value, [&](QByteArrayView p) {
                if (p.compare("websocket", Qt::CaseInsensitive) == 0)
                    m_head.webSocket = true;
            });
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            forEachElement(value, [&](QByteArrayView option) {
                if (option.isEmpty())
                    return;
                if (option.compare("upgrade", Qt::CaseInsensitive) == 0) {
                    connectionUpgrade = true;
                    return;
                }
                if (option.compare("close", Qt::CaseInsensitive) == 0)
                    close = true;
                connection += (connection.isEmpty() ? "" : ", ") + option.toByteArray();
            });
        } else {
            m_fields += name.toByteArray() + ": " + value.toByteArray() + "\r\n";
        }
    }
    if (haveCoding && (haveLength || http10))
        return Verdict::Malformed;
    if (!codingServed || !knownMethod(m_head.method))
        return Verdict::NotImplemented;
    // An absolute-form target's authority stands for the Host field (RFC 9112 3.2.2).
    if (!m_head.target.authority.isEmpty())
        host = m_head.target.authority;
    if (haveHost || !host.isEmpty())
        m_fields.prepend("Host: " + host + "\r\n");
    m_limit = upgradeAsked ? qMin(m_maxBody, UpgradeBodyLimit) : m_maxBody;
    if (!m_head.chunked && m_head.length > m_limit) {
        m_declared = m_head.length;
        return Verdict::TooLarge;
    }
    // Only a GET with no body may ask for a WebSocket; other upgrades are not served, and the
    // request goes on as a plain one.
    if (m_head.webSocket) {
        if (m_head.method != "GET" || !connectionUpgrade || m_head.chunked || m_head.length > 0)
            return Verdict::Malformed;
        m_fields += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    } else if (!connection.isEmpty()) {
        m_fields += "Connection: " + connection + "\r\n";
    }
    m_line.clear();
    ++m_requests;
    m_closeAsked = close;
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
        switch (m_state) {
        case State::Headers: {
            // Blank lines before a request are skipped.
            if (m_line.isEmpty()) {
                const char c = data[i];
                if (m_blankCR && c != '\n')
                    return Verdict::Malformed;
                if (c == '\n' || c == '\r') {
                    m_blankCR = c == '\r';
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
            m_headEnded = true;
            break;
        }
        case State::Body: {
            const qint64 take = qMin(m_left, size - i);
            if (!m_dropBody) {
                if (m_headPending)
                    writeHead(m_head.length);
                m_out.append(data + i, take);
            }
            i += take;
            m_taken += take;
            m_left -= take;
            if (m_left == 0)
                requestDone();
            break;
        }
        case State::ChunkData: {
            const qint64 take = qMin(m_left, size - i);
            if (!m_dropBody)
                m_chunks.append(data + i, take);
            i += take;
            m_taken += take;
            m_left -= take;
            if (m_left == 0)
                m_state = State::ChunkEnd;
            break;
        }
        case State::ChunkSize: {
            bool whole = false;
            const Verdict v = lineByte(data[i++], &whole);
            if (v != Verdict::Go || m_line.size() > MaxChunkLine)
                return Verdict::Malformed;
            if (whole) {
                const Verdict sized = chunkSizeLine();
                if (sized != Verdict::Go)
                    return sized;
            }
            break;
        }
        case State::ChunkEnd: {
            // The data's own line end, and nothing else.
            const char c = data[i++];
            if (c == '\n') {
                m_line.clear();
                m_state = State::ChunkSize;
            } else if (c != '\r' || !m_line.isEmpty()) {
                return Verdict::Malformed;
            } else {
                m_line.append(c);
            }
            break;
        }
        case State::Trailer: {
            // Trailer fields are read as fields are, and then dropped.
            bool whole = false;
            const Verdict v = lineByte(data[i++], &whole);
            if (v != Verdict::Go || ++m_trailerBytes > MaxHeaderBytes)
                return Verdict::Malformed;
            if (!whole)
                break;
            if (m_line.isEmpty()) {
                requestDone();
                break;
            }
            QByteArrayView name;
            QByteArrayView value;
            if (isWhitespace(m_line.front()) || !fieldLine(m_line, &name, &value))
                return Verdict::Malformed;
            m_line.clear();
            break;
        }
        case State::Upgraded:
            break;
        }
    }
    m_used = i;
    return Verdict::Go;
}
