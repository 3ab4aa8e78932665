/*
 * Reads a request target once into its decoded path, raw query and authority, then writes it back
 * in one origin form. readRequestTarget rejects any byte or escape that could be read two ways,
 * percent-decodes the path with percentDecoded and removes its dot segments with
 * withoutDotSegments. canonical() re-encodes every byte that plainPathByte does not pass, so
 * reading the written target again gives the same path.
 */
#include "services/host/http/requesttarget.h"

#include <QList>

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// A byte a path may carry as it is: unreserved, sub-delimiters, ":", "@" and "/" (RFC 3986).
bool plainPathByte(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

std::optional<QByteArray> percentDecoded(QByteArrayView path)
{
    QByteArray out;
    out.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        char c = path[i];
        // A "%" needs two hex digits after it: with "%4" at the end, i + 2 is not below the size,
        // hi is -1, and the whole path is refused.
        if (c == '%') {
            const int hi = i + 2 < path.size() ? hexDigitValue(path[i + 1]) : -1;
            const int lo = hi >= 0 ? hexDigitValue(path[i + 2]) : -1;
            if (lo < 0)
                return std::nullopt;
            c = char(hi * 16 + lo);
            i += 2;
        }
        const auto u = static_cast<unsigned char>(c);
        // The check runs on the decoded byte, so "%00" or "%7F" is refused as surely as a raw
        // control byte.
        if (u < 0x20 || u == 0x7f)
            return std::nullopt;
        out.append(c);
    }
    return out;
}

// RFC 3986 5.2.4 on a path that begins with "/".
QByteArray withoutDotSegments(const QByteArray& path)
{
    // Without "/." no segment can be "." or "..", so the path is returned as it came; "/.x" still
    // goes through the split but comes out unchanged.
    if (!path.contains("/."))
        return path;
    QList<QByteArray> kept;
    const QList<QByteArray> segments = path.mid(1).split('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QByteArray& s = segments[i];
        const bool last = i + 1 == segments.size();
        // Example: "/a/b/../c" splits into a, b, .., c; ".." drops b, leaving "/a/c". A ".." at
        // the root drops nothing, so "/../x" gives "/x".
        if (s == "..") {
            if (!kept.isEmpty())
                kept.removeLast();
            // A last "." or ".." keeps the trailing slash: "/a/b/.." gives "/a/" through the empty
            // segment appended here.
            if (last)
                kept.append(QByteArray());
        } else if (s == ".") {
            if (last)
                kept.append(QByteArray());
        } else {
            kept.append(s);
        }
    }
    QByteArray out;
    for (const QByteArray& s : kept)
        out += '/' + s;
    // When every segment was removed ("/.." keeps one empty segment, giving "/"), an empty result
    // still becomes "/".
    return out.isEmpty() ? QByteArrayLiteral("/") : out;
}
} // namespace

std::optional<RequestTarget> readRequestTarget(QByteArrayView raw)
{
    if (raw.isEmpty())
        return std::nullopt;
    // Each byte must be visible ASCII: space, controls, DEL, any byte above 0x7f and "#" (a
    // fragment) refuse the target before any form is looked at.
    for (const char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == '#')
            return std::nullopt;
    }
    RequestTarget t;
    if (raw == "*") {
        t.path = QByteArrayLiteral("*");
        return t;
    }
    QByteArrayView rest = raw;
    if (!raw.startsWith('/')) {
        const qsizetype colon = raw.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArrayView scheme = raw.first(colon);
        if (scheme.compare("http", Qt::CaseInsensitive) != 0 && scheme.compare("https", Qt::CaseInsensitive) != 0)
            return std::nullopt;
        rest = raw.sliced(colon + 1);
        if (!rest.startsWith("//"))
            return std::nullopt;
        rest = rest.sliced(2);
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != '/' && rest[end] != '?')
            ++end;
        t.authority = rest.first(end).toByteArray();
        if (t.authority.isEmpty() || t.authority.contains('@') || t.authority.contains('%'))
            return std::nullopt;
        rest = rest.sliced(end);
    }
    const qsizetype q = rest.indexOf('?');
    const QByteArrayView path = q < 0 ? rest : rest.first(q);
    if (q >= 0) {
        t.hasQuery = true;
        t.query = rest.sliced(q + 1).toByteArray();
        // A query with one "%" that is no escape is read as all literal by some (Qt takes every
        // "%" in it for itself then) and as escapes where they are valid by others.
        for (qsizetype i = t.query.indexOf('%'); i >= 0; i = t.query.indexOf('%', i + 1))
            if (i + 2 >= t.query.size() || hexDigitValue(t.query[i + 1]) < 0 || hexDigitValue(t.query[i + 2]) < 0)
                return std::nullopt;
    }
    std::optional<QByteArray> decoded = percentDecoded(path.isEmpty() ? QByteArrayView("/") : path);
    if (!decoded || !decoded->startsWith('/'))
        return std::nullopt;
    t.path = withoutDotSegments(*decoded);
    return t;
}

QByteArray RequestTarget::canonical() const
{
    if (path == "*")
        return path;
    static constexpr char Hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(path.size() + query.size() + 1);
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char c = path[i];
        const auto u = static_cast<unsigned char>(c);
        // A target that begins with "//" would be read as an authority and the path after it.
        if (plainPathByte(u) && !(i == 1 && c == '/')) {
            out.append(c);
        } else {
            out.append('%');
            out.append(Hex[u >> 4]);
            out.append(Hex[u & 15]);
        }
    }
    // The query is written as it was sent, every "%" in it already checked as a valid escape.
    if (hasQuery)
        out += '?' + query;
    return out;
}
