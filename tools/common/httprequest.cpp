/*
 * Parses one HTTP request from the front of a byte buffer. It finds the blank line that ends the
 * head and splits the request line and header lines. It derives keep-alive from the version and
 * Connection headers, and removes the request's bytes only once the whole Content-Length body is
 * present.
 */
#include "tools/common/httprequest.h"

namespace {
// Whether a comma-separated header value such as "keep-alive, Upgrade" holds the token.
bool hasToken(const QByteArray& value, const char* token)
{
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace

HttpRead takeHttpRequest(QByteArray& buf, qsizetype maxHeadBytes, qint64 maxBodyBytes, HttpRequest* out)
{
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end < 0)
        return buf.size() > maxHeadBytes ? HttpRead::HeadTooLarge : HttpRead::Incomplete;
    // Splitting on LF and trimming each line also drops the trailing CR.
    const QList<QByteArray> lines = buf.left(end).split('\n');
    HttpRequest r;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    qint64 length = 0;
    QByteArray connection;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped rather than refusing the
        // request.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        r.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
        else if (name.compare("Connection", Qt::CaseInsensitive) == 0)
            connection += (connection.isEmpty() ? "" : ",") + value;
    }
    r.keepAlive = first.value(2) == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
    // A Content-Length that does not parse becomes 0, so the request is taken as having no body.
    if (length < 0 || length > maxBodyBytes)
        return HttpRead::BodyTooLarge;
    // Example: a head ending at offset 40 with Content-Length 10 needs 54 bytes, so with 50
    // received the buffer stays untouched.
    if (buf.size() < end + 4 + length)
        return HttpRead::Incomplete; // the rest of the body is still on its way
    r.body = buf.mid(end + 4, length);
    buf.remove(0, end + 4 + length);
    *out = std::move(r);
    return HttpRead::Complete;
}
