#include "services/host/http/requestframer.h"

#include <cstring>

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
    bool webSocket = false;
    bool haveLength = false;
    bool close = false;
    bool first = true;
    m_authorization.clear();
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
            for (const QByteArray& token : value.toByteArray().split(','))
                if (token.trimmed().compare("websocket", Qt::CaseInsensitive) == 0)
                    webSocket = true;
        } else if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            m_authorization = value.toByteArray();
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& token : value.toByteArray().split(','))
                if (token.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                    close = true;
        }
    }
    m_line.clear();
    ++m_requests;
    m_closeAsked = close;
    m_toWebSocket = webSocket && !chunked;
    m_limit = upgrade ? qMin(m_maxBody, UpgradeBodyLimit) : m_maxBody;
    m_announced = 0;
    if (chunked) {
        m_body = 0;
        m_state = State::ChunkSize;
        return Verdict::Go;
    }
    if (length > m_limit) {
        m_declared = length;
        return Verdict::TooLarge;
    }
    m_left = length;
    m_announced = length;
    m_state = length > 0 ? State::Body : afterBody();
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
            m_headEnded = true;
            m_requestEnded = m_state == State::Headers || m_state == State::Upgraded;
            break;
        }
        case State::Body:
        case State::ChunkData: {
            const qint64 take = qMin(m_left, size - i);
            i += take;
            m_left -= take;
            if (m_left == 0) {
                m_requestEnded = m_state == State::Body;
                m_state = m_state == State::Body ? afterBody() : State::ChunkEnd;
            }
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
                m_announced = m_body;
                if (m_body > m_limit) {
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
                m_requestEnded = true;
            } else if (m_line.size() > MaxHeaderBytes) {
                return Verdict::Malformed;
            }
            break;
        case State::Upgraded:
            break;
        }
    }
    m_used = i;
    return Verdict::Go;
}
