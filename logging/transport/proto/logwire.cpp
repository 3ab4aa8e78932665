/*
 * Implements the shared wire helpers. It converts UTF-16 text to UTF-8 and back, keeping lone
 * surrogates as their three-byte forms. It compresses a buffer as one zlib stream, and inflates
 * one under a size cap, reporting the reason for any failure. It also derives stable 64-bit class
 * handles from qualified names and builds a lookup table of them over the class registry.
 */
#include "logging/transport/proto/logwire.h"

#include "core/reflection/classinfo.h"
#include "core/reflection/registry.h"

#include <zlib.h>

namespace logwire {

namespace {

// Picks the byte count from the code point's range. For example, U+00E9 becomes 0xC3 (0xC0|0x03)
// then 0xA9 (0x80|0x29).
void putCodePoint(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-8 continuation bytes carry 10 in their top two bits.
bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

} // namespace

std::string toWireText(QStringView text)
{
    std::string out;
    out.reserve(size_t(text.size()) + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        // Only an adjacent high+low pair is joined into one code point and written as four bytes,
        // consuming both units. For example, D83D DE00 gives U+1F600.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            putCodePoint(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
            continue;
        }
        putCodePoint(out, u); // a lone surrogate lands here too: its three-byte form
    }
    return out;
}

QString fromWireText(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += QChar(char16_t(b));
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // The lead byte's pattern sets the sequence length and the smallest code point that length
        // may carry. An overlong form such as C0 80 yields 0, below the 0x80 minimum, and is
        // rejected.
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = isContinuation(p[i + k]);
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF;
        // Only the lead byte is replaced and scanning resumes at the next byte. The following
        // continuation bytes then match no length, so each becomes its own U+FFFD.
        if (!ok) {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp)); // includes a lone surrogate written by toWireText
        }
        i += len;
    }
    return out;
}

QByteArray zlibDeflate(QByteArrayView data)
{
    // compressBound gives the worst-case output size, so one compress2 call suffices. size then
    // holds the real length, and the buffer is trimmed to it.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                             uLong(data.size()), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK)
        return {}; // only possible when memory runs out
    out.resize(qsizetype(size));
    return out;
}

std::optional<QByteArray> zlibInflate(QByteArrayView data, qsizetype maxBytes, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        return fail(QStringLiteral("zlib could not start"));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());

    QByteArray out;
    char chunk[16384];
    int rc = Z_OK;
    // The cap is checked before appending and counts the chunk just produced, so the result never
    // exceeds maxBytes.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        const qsizetype got = qsizetype(sizeof chunk - zs.avail_out);
        if (out.size() + got > maxBytes) {
            inflateEnd(&zs);
            return fail(QStringLiteral("inflates to more than %1 bytes").arg(maxBytes));
        }
        out.append(chunk, got);
        // Z_BUF_ERROR: no progress with a fresh output chunk, so the input ended too soon.
    }
    const bool ended = rc == Z_STREAM_END;
    const uInt rest = zs.avail_in;
    inflateEnd(&zs);
    if (!ended)
        return fail(rc == Z_DATA_ERROR || rc == Z_NEED_DICT ? QStringLiteral("not a zlib stream")
                                                            : QStringLiteral("the zlib stream is cut short"));
    // A stream that ended while input remains is rejected rather than silently ignoring the
    // trailing bytes.
    if (rest != 0)
        return fail(QStringLiteral("%1 bytes follow the zlib stream").arg(rest));
    return out;
}

// The hash sees only the lower-cased name, so names differing only in case share a handle. In
// classesByHandle, the one inserted last replaces the earlier entry.
quint64 classHandle(const ClassInfo& c)
{
    // FNV-1a over the lower-case qualified name in UTF-8.
    quint64 h = 14695981039346656037ull;
    for (const char ch : c.qualifiedName().toLower().toUtf8()) {
        h ^= quint64(static_cast<unsigned char>(ch));
        h *= 1099511628211ull;
    }
    return h;
}

QHash<quint64, const ClassInfo*> classesByHandle()
{
    QHash<quint64, const ClassInfo*> all;
    // Names that findClass does not resolve are skipped.
    for (const QString& name : registeredClassNames()) {
        if (const ClassInfo* c = findClass(name))
            all.insert(classHandle(*c), c);
    }
    return all;
}

} // namespace logwire
