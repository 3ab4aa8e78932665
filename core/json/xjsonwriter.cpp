#include "core/json/xjsonwriter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

XJSONWriter::XJSONWriter(QIODevice* stream) : FWriter(stream)
{
    FStack[0] = XJSONScope::EmptyDocument;
    FStackSize = 1;
    FSeparator = QByteArrayLiteral(":");
}

XJSONWriter::XJSONWriter(QByteArray* target) : FWriter(target)
{
    FStack[0] = XJSONScope::EmptyDocument;
    FStackSize = 1;
    FSeparator = QByteArrayLiteral(":");
}

XJSONWriter::~XJSONWriter() = default;

void XJSONWriter::SetIndentLength(int n)
{
    if (n > 0) {
        FIndent = QByteArray(n, ' ');
        FSeparator = QByteArrayLiteral(": ");
    } else {
        FIndent.clear();
        FSeparator = QByteArrayLiteral(":");
    }
}

// Misuse is raised out of line, so the checks leave the common path small enough to inline.
template<class E> [[noreturn, gnu::cold, gnu::noinline]] static void raiseMisuse()
{
    throw E();
}

inline XJSONScope XJSONWriter::PeekScope() const
{
    if (FStackSize <= 0) [[unlikely]]
        raiseMisuse<EEmptyJson>();
    return FStack[FStackSize - 1];
}

inline void XJSONWriter::ReplaceTop(XJSONScope s)
{
    if (FStackSize <= 0) [[unlikely]]
        raiseMisuse<EEmptyJson>();
    FStack[FStackSize - 1] = s;
}

void XJSONWriter::Push(XJSONScope s)
{
    if (FStackSize >= XJSONMaxStack)
        throw ETooManyDepthLevels();
    FStack[FStackSize++] = s;
}

inline void XJSONWriter::NewLine()
{
    if (FIndent.isEmpty())
        return;
    NewLineIndented();
}

void XJSONWriter::NewLineIndented()
{
    FWriter.Write("\r\n", 2);
    for (int i = 1; i < FStackSize; ++i)
        FWriter.Write(FIndent);
}

inline void XJSONWriter::BeforeName()
{
    switch (PeekScope()) {
    case XJSONScope::EmptyObject:
        break;
    case XJSONScope::NonEmptyObject:
        FWriter.Write(',');
        break;
    default:
        raiseMisuse<ECannotWriteName>();
    }
    NewLine();
    ReplaceTop(XJSONScope::DanglingName);
}

inline void XJSONWriter::BeforeValue(bool opensContainer)
{
    switch (PeekScope()) {
    case XJSONScope::EmptyDocument:
        if (!opensContainer && !FScalarRoot)
            raiseMisuse<EObjectOrArrayExpected>();
        ReplaceTop(XJSONScope::NonEmptyDocument);
        break;
    case XJSONScope::EmptyArray:
        ReplaceTop(XJSONScope::NonEmptyArray);
        NewLine();
        break;
    case XJSONScope::NonEmptyDocument:
        raiseMisuse<EMultipleRootNotAllowed>();
    case XJSONScope::NonEmptyArray:
        FWriter.Write(',');
        NewLine();
        break;
    case XJSONScope::DanglingName:
        if (FIndent.isEmpty())
            FWriter.Write(':');
        else
            FWriter.Write(FSeparator);
        ReplaceTop(XJSONScope::NonEmptyObject);
        break;
    case XJSONScope::EmptyObject:
    case XJSONScope::NonEmptyObject:
        raiseMisuse<EInvalidNesting>();
    }
}

inline void XJSONWriter::WriteDeferredName()
{
    if (!FHasName)
        return;
    BeforeName();
    InternalWriteString(nameView());
    FHasName = false;
}

// Room for n bytes of a value, after what must stand before it. A member of a compact object,
// the commonest case, is written in one go: comma, the pending name, colon.
inline char* XJSONWriter::ValueRoom(qsizetype n)
{
    if (FHasName && FIndent.isEmpty()) {
        const XJSONScope top = PeekScope();
        if (top == XJSONScope::EmptyObject || top == XJSONScope::NonEmptyObject) {
            const QStringView name = nameView();
            char* o = FWriter.room(EscapedMax * name.size() + 4 + n);
            if (top == XJSONScope::NonEmptyObject)
                *o++ = ',';
            *o++ = '"';
            o = EscapeInto(o, name, FStyle);
            *o++ = '"';
            *o++ = ':';
            FWriter.commit(o);
            ReplaceTop(XJSONScope::NonEmptyObject);
            FHasName = false;
            return o;
        }
    }
    WriteDeferredName();
    BeforeValue(false);
    return FWriter.room(n);
}

void XJSONWriter::OpenItem(bool array)
{
    BeforeValue(true);
    Push(array ? XJSONScope::EmptyArray : XJSONScope::EmptyObject);
    FWriter.Write(array ? '[' : '{');
}

void XJSONWriter::CloseItem(bool array)
{
    const XJSONScope top = PeekScope();
    const XJSONScope empty = array ? XJSONScope::EmptyArray : XJSONScope::EmptyObject;
    const XJSONScope nonEmpty = array ? XJSONScope::NonEmptyArray : XJSONScope::NonEmptyObject;
    if (top != empty && top != nonEmpty)
        throw EInvalidNesting();
    if (FHasName)
        throw EMissingValue();
    --FStackSize;
    if (top == nonEmpty)
        NewLine();
    FWriter.Write(array ? ']' : '}');
}

void XJSONWriter::ChopFullName()
{
    fFullName = xjsonChopName(fFullName);
}

XJSONWriter& XJSONWriter::WriteBeginObject()
{
    if (FHasName)
        fFullName = fFullName + u'.' + nameView().toString();
    else if (!fObjName.isEmpty())
        fFullName = QStringLiteral("root.") + fObjName;
    else
        fFullName = QStringLiteral("root");
    WriteDeferredName();
    OpenItem(false);
    return *this;
}

XJSONWriter& XJSONWriter::WriteEndObject()
{
    ChopFullName();
    CloseItem(false);
    return *this;
}

XJSONWriter& XJSONWriter::WriteBeginArray()
{
    WriteDeferredName();
    OpenItem(true);
    return *this;
}

XJSONWriter& XJSONWriter::WriteEndArray()
{
    CloseItem(true);
    return *this;
}

XJSONWriter& XJSONWriter::WriteName(const QString& name)
{
    if (name.isEmpty())
        throw EEmptyName();
    if (FHasName)
        throw EMissingValue();
    if (FStackSize <= 0)
        throw EEmptyJson();
    // Copied into the writer's own room when it is short (names almost always are): no
    // reference taken on the caller's string, which is often a temporary just built.
    if (name.size() <= qsizetype(FShortName.size())) {
        std::copy_n(reinterpret_cast<const char16_t*>(name.constData()), name.size(), FShortName.begin());
        FNameData = FShortName.data();
    } else {
        FLongName = name;
        FNameData = reinterpret_cast<const char16_t*>(FLongName.constData());
    }
    FNameLength = name.size();
    FHasName = true;
    return *this;
}

const QString& XJSONWriter::pendingName() const
{
    if (!FHasName)
        return FNoName;
    FPendingName = nameView().toString();
    return FPendingName;
}

XJSONWriter& XJSONWriter::WriteString(QStringView text)
{
    char* o = ValueRoom(EscapedMax * text.size() + 2);
    *o++ = '"';
    o = EscapeInto(o, text, FStyle);
    *o++ = '"';
    FWriter.commit(o);
    return *this;
}

XJSONWriter& XJSONWriter::WriteRawString(QStringView text)
{
    FWriter.commit(ValueRoom(0));
    FWriter.Write('"');
    FWriter.Write(text.toUtf8());
    FWriter.Write('"');
    return *this;
}

XJSONWriter& XJSONWriter::WriteBoolean(bool b)
{
    char* o = ValueRoom(5);
    std::memcpy(o, b ? "true" : "false", 5);
    FWriter.commit(o + (b ? 4 : 5));
    return *this;
}

XJSONWriter& XJSONWriter::WriteNull()
{
    char* o = ValueRoom(4);
    std::memcpy(o, "null", 4);
    FWriter.commit(o + 4);
    return *this;
}

XJSONWriter& XJSONWriter::WriteDouble(double d)
{
    char* o = ValueRoom(FloatTextMax);
    FWriter.commit(o + FloatToChars(d, o));
    return *this;
}

XJSONWriter& XJSONWriter::WriteInteger(qint64 i)
{
    constexpr int longest = 20; // "-9223372036854775808"
    char* o = ValueRoom(longest);
    FWriter.commit(std::to_chars(o, o + longest, i).ptr);
    return *this;
}

XJSONWriter& XJSONWriter::WriteRawNumber(QByteArrayView text)
{
    char* o = ValueRoom(text.size());
    if (!text.isEmpty())
        std::memcpy(o, text.data(), size_t(text.size()));
    FWriter.commit(o + text.size());
    return *this;
}

void XJSONWriter::Close()
{
    if (FStackSize != 1 || FStack[0] != XJSONScope::NonEmptyDocument)
        throw EInvalidNesting();
    FClosed = true;
}

namespace {
const char kHex[] = "0123456789ABCDEF";

// What each ASCII character becomes between quotes in a style: 0 itself, 'u' a \u escape with
// four upper-case digits, anything else that letter after a backslash. System escapes the
// quote, the backslash and every control character as \u; the serializer's printings use the
// short escapes where JSON has them, and Escaped also writes "/" as "\/".
struct EscapeTable {
    char code[128] = {};
};

constexpr EscapeTable makeTable(XJSONStringStyle style)
{
    EscapeTable t;
    for (int c = 0; c < 0x20; ++c)
        t.code[c] = 'u';
    if (style == XJSONStringStyle::System) {
        t.code[int('"')] = 'u';
        t.code[int('\\')] = 'u';
        return t;
    }
    t.code[int('"')] = '"';
    t.code[int('\\')] = '\\';
    t.code[int('\b')] = 'b';
    t.code[int('\f')] = 'f';
    t.code[int('\n')] = 'n';
    t.code[int('\r')] = 'r';
    t.code[int('\t')] = 't';
    if (style == XJSONStringStyle::Escaped)
        t.code[int('/')] = '/';
    return t;
}

constexpr EscapeTable kEscapes[] = {makeTable(XJSONStringStyle::System), makeTable(XJSONStringStyle::Escaped),
                                    makeTable(XJSONStringStyle::Plain)};

char* hexEscape(char* o, char16_t c)
{
    o[0] = '\\';
    o[1] = 'u';
    o[2] = kHex[(c >> 12) & 15];
    o[3] = kHex[(c >> 8) & 15];
    o[4] = kHex[(c >> 4) & 15];
    o[5] = kHex[c & 15];
    return o + 6;
}

// Writes the character at p that is not written as itself (its escape, or in Plain its UTF-8;
// a surrogate takes the rest of its non-ASCII run with it) and moves p past what it wrote.
char* escapeAt(char* o, const char16_t*& p, const char16_t* end, const char* table, bool utf8)
{
    const char16_t c = *p;
    if (c < 0x80) {
        ++p;
        const char code = table[c];
        if (!code) {
            *o++ = char(c);
        } else if (code == 'u') {
            o = hexEscape(o, c);
        } else {
            *o++ = '\\';
            *o++ = code;
        }
        return o;
    }
    if (!utf8) {
        o = hexEscape(o, c);
        ++p;
        return o;
    }
    if (QChar::isSurrogate(c)) {
        // Pairs and unpaired surrogates as Qt encodes them: the rest of the non-ASCII run.
        const char16_t* from = p;
        while (p < end && *p >= 0x80)
            ++p;
        const QByteArray bytes = QStringView(from, p - from).toUtf8();
        std::memcpy(o, bytes.constData(), size_t(bytes.size()));
        o += bytes.size();
        return o;
    }
    ++p;
    if (c < 0x800) {
        *o++ = char(0xC0 | (c >> 6));
    } else {
        *o++ = char(0xE0 | (c >> 12));
        *o++ = char(0x80 | ((c >> 6) & 0x3F));
    }
    *o++ = char(0x80 | (c & 0x3F));
    return o;
}

// Writes the text escaped in `style` at `o`, which has room for XJSONWriter::EscapedMax bytes per code
// unit; where the writing ended. Plain writes everything from 128 up as UTF-8, the others as
// \u escapes (one per UTF-16 code unit, surrogates separately).
char* escapeInto(char* o, const char16_t* p, const char16_t* end, XJSONStringStyle style)
{
    const char* table = kEscapes[int(style)].code;
    const bool utf8 = style == XJSONStringStyle::Plain;
#if defined(__SSE2__)
    // Signed 16-bit compares: "below 0x20" also takes everything from 0x8000 up.
    const __m128i space = _mm_set1_epi16(0x20), last = _mm_set1_epi16(0x7F), quote = _mm_set1_epi16(u'"'),
                  backslash = _mm_set1_epi16(u'\\'),
                  solidus = _mm_set1_epi16(short(style == XJSONStringStyle::Escaped ? u'/' : u'"'));
    // Two bits per character that is not written as itself.
    auto special = [&](__m128i c) {
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(c, space), _mm_cmpgt_epi16(c, last)),
                         _mm_or_si128(_mm_cmpeq_epi16(c, quote),
                                      _mm_or_si128(_mm_cmpeq_epi16(c, backslash), _mm_cmpeq_epi16(c, solidus))))));
    };
    const bool wide = end - p >= 8;
#endif
    while (p < end) {
#if defined(__SSE2__)
        if (wide) {
            // Eight characters at a time, stored before they are looked at: up to the first
            // one that is not written as itself, they are what the output needs, and the room
            // (EscapedMax bytes for each character left) holds the rest.
            while (end - p >= 8) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(c, c));
                if (const unsigned hit = special(c)) {
                    const int plain = std::countr_zero(hit) / 2;
                    p += plain;
                    o += plain;
                    goto single;
                }
                p += 8;
                o += 8;
            }
            if (p == end)
                break;
            // The last few as the text's last eight characters, of which those already
            // written are shifted out. Two or more left give room for the eight-byte store.
            if (end - p >= 2) {
                const int done = int(p - (end - 8));
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 8));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o),
                                 _mm_srl_epi64(_mm_packus_epi16(c, c), _mm_cvtsi32_si128(8 * done)));
                const unsigned hit = special(c) >> (2 * done);
                if (!hit)
                    return o + (end - p);
                const int plain = std::countr_zero(hit) / 2;
                p += plain;
                o += plain;
            }
        } else {
#endif
            // A short text: a plain loop up to the first character to escape.
            while (p < end && *p < 0x80 && !table[*p])
                *o++ = char(*p++);
            if (p == end)
                break;
#if defined(__SSE2__)
        }
    single:
#endif
        o = escapeAt(o, p, end, table, utf8);
    }
    return o;
}

} // namespace

void XJSONWriter::InternalWriteString(QStringView text)
{
    char* o = FWriter.room(EscapedMax * text.size() + 2);
    *o++ = '"';
    o = escapeInto(o, text.utf16(), text.utf16() + text.size(), FStyle);
    *o++ = '"';
    FWriter.commit(o);
}

char* XJSONWriter::EscapeInto(char* out, QStringView text, XJSONStringStyle style)
{
    return escapeInto(out, text.utf16(), text.utf16() + text.size(), style);
}

QByteArray XJSONWriter::EscapeString(QStringView text, XJSONStringStyle style)
{
    QByteArray out(EscapedMax * text.size(), Qt::Uninitialized);
    out.truncate(EscapeInto(out.data(), text, style) - out.constData());
    return out;
}

QByteArray XJSONWriter::FloatToText(double d)
{
    char buf[FloatTextMax];
    return QByteArray(buf, FloatToChars(d, buf));
}

namespace {

// d written from its digits as an integer M / 10^k when it is a short decimal fraction (most
// amounts, levels and times are): when M / 10^k reads back as d and M has at most 15 digits,
// M / 10^k is the 15-digit rounding of d (see fifteenDigitsToChars). 0 when d is not one.
int shortDecimalToChars(double d, char* out)
{
    const double magnitude = std::fabs(d);
    if (magnitude < 1e-4 || magnitude >= 1e15)
        return 0;
    static constexpr double scale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    for (int k = 0; k < int(std::size(scale)); ++k) {
        const double scaled = magnitude * scale[k];
        if (scaled >= 1e15)
            break;
        // Any rounding will do: the test below keeps only an m that reads back as d.
        const qint64 m = qint64(scaled + 0.5);
        if (double(m) / scale[k] != magnitude)
            continue;
        char digits[24];
        const int nd = int(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
        char* o = out;
        if (d < 0)
            *o++ = '-';
        if (nd <= k) { // below 1: "0." and the zeros before the digits
            *o++ = '0';
            *o++ = '.';
            std::memset(o, '0', size_t(k - nd));
            o += k - nd;
            std::memcpy(o, digits, size_t(nd));
            o += nd;
        } else {
            std::memcpy(o, digits, size_t(nd - k));
            o += nd - k;
            if (k) {
                *o++ = '.';
                std::memcpy(o, digits + nd - k, size_t(k));
                o += k;
            }
        }
        return int(o - out);
    }
    return 0;
}

// d rounded to 15 significant digits, as XJSONWriter::FloatToChars writes a value that is no
// short decimal fraction: positional from 1e-4 up to 1e15, else with an exponent.
int fifteenDigitsToChars(double d, char* out)
{
    // Rounded to 15 significant digits first: d.dddddddddddddde[+-]xx, no locale involved.
    // The shortest text that reads back as d is that rounding whenever it has 15 digits or
    // fewer (it lies within half a unit in the last place of d, far inside half a unit of the
    // 15th digit), and it is much cheaper to make; longer ones are rounded as asked, and so
    // are subnormal values, whose unit in the last place is no longer that small.
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', std::size_t(r.ptr - sci)));
    if (e - sci > 16 || std::fabs(d) < std::numeric_limits<double>::min()) { // 15 digits and the point
        r = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific, 14);
        e = static_cast<const char*>(std::memchr(sci, 'e', std::size_t(r.ptr - sci)));
    }
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, exponent);
    char digits[16];
    int nd = 0;
    for (const char* p = sci; p < e; ++p)
        if (*p != '.')
            digits[nd++] = *p;
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;

    char* o = out;
    auto put = [&o](const char* s, int n) {
        std::memcpy(o, s, size_t(n));
        o += n;
    };
    auto zeros = [&o](int n) {
        std::memset(o, '0', size_t(n));
        o += n;
    };
    if (d < 0)
        *o++ = '-';
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            put("0.", 2);
            zeros(-exponent - 1);
            put(digits, nd);
        } else {
            const int intDigits = exponent + 1;
            if (nd <= intDigits) {
                put(digits, nd);
                zeros(intDigits - nd);
            } else {
                put(digits, intDigits);
                *o++ = '.';
                put(digits + intDigits, nd - intDigits);
            }
        }
    } else {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            put(digits + 1, nd - 1);
        }
        *o++ = 'E';
        const auto er = std::to_chars(o, o + 8, exponent);
        o = er.ptr;
    }
    return int(o - out);
}

} // namespace

int XJSONWriter::FloatToChars(double d, char* out)
{
    auto literal = [out](const char* text) {
        const int n = int(std::strlen(text));
        std::memcpy(out, text, size_t(n));
        return n;
    };
    if (std::isnan(d))
        return literal("NAN");
    if (std::isinf(d))
        return literal(d < 0 ? "-INF" : "INF");
    if (d == 0)
        return literal("0");

    // Near the top of the range, rounding to 15 digits would give a text beyond the largest
    // double, which reads back as an overflow: those round toward zero instead.
    constexpr double largest15 = 1.79769313486231e308;
    if (std::fabs(d) > largest15)
        return literal(d < 0 ? "-1.79769313486231E308" : "1.79769313486231E308");

    if (const int n = shortDecimalToChars(d, out))
        return n;
    return fifteenDigitsToChars(d, out);
}
