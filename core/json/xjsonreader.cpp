#include "core/json/xjsonreader.h"

#include "core/json/xjsonchars.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
constexpr int kNoChar = -1;

char16_t lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// The text as ASCII bytes without surrounding blanks; false when it holds anything else.
bool asciiTrimmed(QStringView text, std::string& out)
{
    text = text.trimmed();
    out.clear();
    out.reserve(size_t(text.size()));
    for (QChar c : text) {
        if (c.unicode() > 127)
            return false;
        out.push_back(char(c.unicode()));
    }
    return true;
}

bool textToInt64(QStringView text, qint64& value)
{
    std::string s;
    if (!asciiTrimmed(text, s) || s.empty())
        return false;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+' && e - b > 1 && b[1] != '-')
        ++b;
    qint64 v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e)
        return false;
    value = v;
    return true;
}

// Locale-free ASCII to float. Accepts the forms the writer produces (general and scientific
// notation, "NAN", "INF", "-INF"); a magnitude too small for a double reads as zero.
bool charsToDouble(const char* b, const char* e, double& value)
{
    if (b == e)
        return false;
    const char* const first = b;
    if (*b == '+' && e - b > 1 && b[1] != '-')
        ++b;
    double v = 0;
    auto [p, ec] = std::from_chars(b, e, v, std::chars_format::general);
    if (p != e)
        return false;
    if (ec == std::errc::result_out_of_range) {
        // Underflow gives zero; overflow is refused like any other text that is no float.
        const std::string_view s(first, size_t(e - first));
        const auto ePos = s.find_first_of("eE");
        if (ePos == std::string_view::npos || ePos + 1 >= s.size() || s[ePos + 1] != '-')
            return false;
        value = (*b == '-') ? -0.0 : 0.0;
        return true;
    }
    if (ec != std::errc())
        return false;
    value = v;
    return true;
}

bool textToDouble(QStringView text, double& value)
{
    std::string s;
    return asciiTrimmed(text, s) && charsToDouble(s.data(), s.data() + s.size(), value);
}

[[noreturn]] void notAFloat(QStringView text)
{
    throw XJSONReader::EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

double convertDouble(QStringView text)
{
    double v = 0;
    if (!textToDouble(text, v))
        notAFloat(text);
    return v;
}
} // namespace

// ---- exceptions ---------------------------------------------------------------------------

XJSONReader::EInvalidStateException::EInvalidStateException(XJSONState expected)
    : EReaderError(QStringLiteral("Invalid Json parser state. Expected state: %1 ").arg(int(expected))),
      m_expected(expected)
{}

#define XJSONREADER_ERROR_TEXT(Name, Text)                                                                             \
    XJSONReader::Name::Name() : EReaderError(Text)                                                                     \
    {}
XJSONREADER_ERROR_TEXT(EUnterminatedArray, "Unterminated array")
XJSONREADER_ERROR_TEXT(EUnterminatedObject, "Unterminated object")
XJSONREADER_ERROR_TEXT(ENameExpected, "Name expected")
XJSONREADER_ERROR_TEXT(EColonExpected, "Colon expected")
XJSONREADER_ERROR_TEXT(EMultipleRootNotAllowed, xjsontext::MultipleRootNotAllowed)
XJSONREADER_ERROR_TEXT(EExpectedValue, "Value expected but invalid character found")
XJSONREADER_ERROR_TEXT(EObjectOrArrayExpected, xjsontext::ObjectOrArrayExpected)
XJSONREADER_ERROR_TEXT(ETooManyDepthLevels, xjsontext::TooManyDepthLevels)
#undef XJSONREADER_ERROR_TEXT

// ---- construction -------------------------------------------------------------------------

XJSONReader::XJSONReader(const QString& text)
    : FReader(std::make_unique<XJSONStreamReader>(text)), m_data(FReader->data()), m_size(FReader->size())
{
    m_stack[0] = XJSONScope::EmptyDocument;
}

XJSONReader::XJSONReader(QIODevice* source)
    : FReader(std::make_unique<XJSONStreamReader>(source)), m_data(FReader->data()), m_size(FReader->size())
{
    m_stack[0] = XJSONScope::EmptyDocument;
}

XJSONReader::~XJSONReader() = default;

// ---- scanning -----------------------------------------------------------------------------

int XJSONReader::nextNonWhitespace()
{
    qsizetype p = m_pos;
    while (p < m_size && xjsonIsBlank(m_data[p]))
        ++p;
    // Whitespace before the character is consumed: it means nothing anywhere it can stand.
    m_pos = p;
    return p < m_size ? int(m_data[p]) : kNoChar;
}

void XJSONReader::skipChar()
{
    qsizetype p = m_pos + 1;
    while (p < m_size && xjsonIsBlank(m_data[p]))
        ++p;
    m_pos = p;
}

void XJSONReader::push(XJSONScope s)
{
    if (m_stackSize >= int(m_stack.size())) {
        m_fault = std::make_exception_ptr(ETooManyDepthLevels());
        std::rethrow_exception(m_fault);
    }
    m_stack[m_stackSize++] = s;
}

void XJSONReader::pop()
{
    if (m_stackSize > 1)
        --m_stackSize;
}

XJSONState XJSONReader::peekChecked()
{
    if (m_fault)
        std::rethrow_exception(m_fault);
    try {
        return DoPeek();
    } catch (...) {
        m_fault = std::current_exception();
        throw;
    }
}

XJSONState XJSONReader::DoPeek()
{
    const XJSONScope top = topScope();
    switch (top) {
    case XJSONScope::EmptyArray:
        replaceTop(XJSONScope::NonEmptyArray);
        return peekValue(false, true);
    case XJSONScope::NonEmptyArray: {
        const int c = nextNonWhitespace();
        if (c == u',') {
            skipChar();
            return peekValue(false, false);
        }
        if (c == u']') {
            skipChar();
            return jstEndArray;
        }
        throw EUnterminatedArray();
    }
    case XJSONScope::EmptyObject:
    case XJSONScope::NonEmptyObject: {
        replaceTop(XJSONScope::DanglingName);
        int c = nextNonWhitespace();
        if (top == XJSONScope::NonEmptyObject) {
            if (c == u'}') {
                skipChar();
                return jstEndObject;
            }
            if (c != u',')
                throw EUnterminatedObject();
            skipChar();
            c = nextNonWhitespace();
        }
        if (c == u'"') {
            ++m_pos; // a blank after the quote belongs to the name
            return jstDoubleQuotedName;
        }
        if (c == u'}' && top == XJSONScope::EmptyObject) {
            skipChar();
            return jstEndObject;
        }
        throw ENameExpected();
    }
    case XJSONScope::DanglingName:
        replaceTop(XJSONScope::NonEmptyObject);
        if (nextNonWhitespace() != u':')
            throw EColonExpected();
        skipChar();
        return peekValue(false, false);
    case XJSONScope::EmptyDocument:
        replaceTop(XJSONScope::NonEmptyDocument);
        return peekValue(true, false);
    case XJSONScope::NonEmptyDocument:
        if (nextNonWhitespace() == kNoChar)
            return jstEOF;
        throw EMultipleRootNotAllowed();
    }
    throw EExpectedValue();
}

XJSONState XJSONReader::peekValue(bool atDocument, bool wasEmptyArray)
{
    const int c = nextNonWhitespace();
    switch (c) {
    case u'"':
        if (atDocument)
            throw EObjectOrArrayExpected();
        ++m_pos; // a blank after the quote belongs to the text
        return jstDoubleQuoted;
    case u'[':
        skipChar();
        return jstBeginArray;
    case u'{':
        skipChar();
        return jstBeginObject;
    case u']':
        if (wasEmptyArray) {
            skipChar();
            return jstEndArray;
        }
        break;
    default:
        break;
    }
    if (atDocument)
        throw EObjectOrArrayExpected();
    switch (c) {
    case u't':
    case u'T':
    case u'f':
    case u'F':
    case u'n':
    case u'N':
    case u'i':
    case u'I':
        return peekKeyword();
    default:
        break;
    }
    if (c == u'-' || (c >= u'0' && c <= u'9'))
        return peekNumber();
    throw EExpectedValue();
}

XJSONState XJSONReader::peekKeyword()
{
    const char16_t* d = m_data;
    const qsizetype n = m_size;
    const qsizetype p = m_pos;
    const char16_t first = lower(d[p]);
    auto matches = [&](const char* word) {
        if (first != char16_t(word[0]))
            return qsizetype(0);
        qsizetype i = 1;
        for (; word[i]; ++i)
            if (p + i >= n || lower(d[p + i]) != char16_t(word[i]))
                return qsizetype(0);
        if (p + i < n && !xjsonIsDelimiter(d[p + i]))
            return qsizetype(0);
        return i;
    };
    struct Word {
        const char* text;
        XJSONState state;
    };
    // "nan" and "inf" are what the writer produces for those floats; they read back as numbers.
    static constexpr Word words[] = {
        {"true", jstTrue}, {"false", jstFalse}, {"null", jstNull}, {"nan", jstNumber}, {"inf", jstNumber}};
    for (const Word& w : words) {
        if (const qsizetype len = matches(w.text)) {
            if (w.state == jstNumber) {
                m_numberStart = p;
                m_numberLength = int(len);
                m_numberExact = false;
            }
            m_pos = p + len;
            return w.state;
        }
    }
    throw EExpectedValue();
}

// Most numbers are integers of a few digits or short decimal fractions such as -12.25: those
// are taken in one pass. A fraction of at most 15 significant digits and no exponent converts
// exactly: its digits make an integer below 2^53 and its scale a power of ten a double holds
// exactly, so one division rounds as correctly as a full conversion would.
XJSONState XJSONReader::peekNumber()
{
    const char16_t* d = m_data;
    const qsizetype n = m_size;
    const qsizetype start = m_pos;
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    qsizetype p = start;
    const bool negative = d[p] == u'-';
    if (negative)
        ++p;
    const qsizetype intStart = p;
    quint64 v = 0;
    while (p < n && p - intStart < 18 && digit(d[p]))
        v = v * 10 + (d[p++] - u'0');
    const qsizetype intDigits = p - intStart;
    if (intDigits == 0 || p >= n || (intDigits > 1 && d[intStart] == u'0'))
        return peekNumberChecked(start);
    if (xjsonIsDelimiter(d[p])) {
        FPeekedInt64 = negative ? -qint64(v) : qint64(v);
        m_numberStart = start;
        m_numberLength = int(p - start);
        m_pos = p;
        return jstInt64;
    }
    if (d[p] != u'.' || intDigits > 15)
        return peekNumberChecked(start);
    static constexpr double tens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const qsizetype fracStart = ++p;
    while (p < n && intDigits + (p - fracStart) < 15 && digit(d[p]))
        v = v * 10 + (d[p++] - u'0');
    if (p == fracStart || p >= n || !xjsonIsDelimiter(d[p]))
        return peekNumberChecked(start);
    const double value = double(v) / tens[p - fracStart];
    m_numberValue = negative ? -value : value;
    m_numberExact = true;
    m_numberStart = start;
    m_numberLength = int(p - start);
    m_pos = p;
    return jstNumber;
}

namespace {
// Where a number's text stands in JSON's grammar.
enum class NumberPos { Start, Minus, IntDigits, Dot, FracDigits, Exp, ExpSign, ExpDigits };

// Where the number stands after `c` (a digit when `digit`), or the error of a character the
// grammar has no place for. A minus sign is noted in *negative and a first digit 0 in
// *leadingZero. After the minus sign only a digit goes on: "-INF" is the caller's to find.
NumberPos nextNumberPos(NumberPos pos, char16_t c, bool digit, bool* leadingZero, bool* negative)
{
    switch (pos) {
    case NumberPos::Start:
        if (c == u'-') {
            *negative = true;
            return NumberPos::Minus;
        }
        if (digit) {
            *leadingZero = c == u'0';
            return NumberPos::IntDigits;
        }
        break;
    case NumberPos::Minus:
        if (digit) {
            *leadingZero = c == u'0';
            return NumberPos::IntDigits;
        }
        break;
    case NumberPos::IntDigits:
        if (digit) {
            if (*leadingZero)
                break;
            return NumberPos::IntDigits;
        }
        if (c == u'.')
            return NumberPos::Dot;
        if (c == u'e' || c == u'E')
            return NumberPos::Exp;
        break;
    case NumberPos::Dot:
    case NumberPos::FracDigits:
        if (digit)
            return NumberPos::FracDigits;
        if (pos == NumberPos::FracDigits && (c == u'e' || c == u'E'))
            return NumberPos::Exp;
        break;
    case NumberPos::Exp:
        if (c == u'+' || c == u'-')
            return NumberPos::ExpSign;
        if (digit)
            return NumberPos::ExpDigits;
        break;
    case NumberPos::ExpSign:
    case NumberPos::ExpDigits:
        if (digit)
            return NumberPos::ExpDigits;
        break;
    }
    throw XJSONReader::EExpectedValue();
}
} // namespace

// Every other number, checked character by character against JSON's grammar.
XJSONState XJSONReader::peekNumberChecked(qsizetype start)
{
    const char16_t* d = m_data;
    const qsizetype n = m_size;
    qsizetype p = start;
    NumberPos pos = NumberPos::Start;
    bool leadingZero = false;
    bool negative = false;
    qint64 acc = 0; // accumulated negatively, so the smallest 64-bit value fits
    bool fits = true;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    m_numberStart = start;
    m_numberExact = false;

    for (;;) {
        if (p >= n)
            throw XJSONStreamReader::EEndOfInputReached();
        const char16_t c = d[p];
        if (xjsonIsDelimiter(c))
            break;
        if (p - start >= 255)
            throw EExpectedValue();
        const bool digit = c >= u'0' && c <= u'9';
        if (pos == NumberPos::Minus && lower(c) == u'i' && p + 3 <= n && lower(d[p + 1]) == u'n' &&
            lower(d[p + 2]) == u'f' && (p + 3 == n || xjsonIsDelimiter(d[p + 3]))) {
            // "-INF", as the writer writes negative infinity.
            m_numberLength = 4;
            m_pos = start + 4;
            return jstNumber;
        }
        pos = nextNumberPos(pos, c, digit, &leadingZero, &negative);
        if (pos == NumberPos::IntDigits && digit && fits) {
            const int v = c - u'0';
            if (acc < (kMin + v) / 10)
                fits = false;
            else
                acc = acc * 10 - v;
        }
        ++p;
    }
    if (pos != NumberPos::IntDigits && pos != NumberPos::FracDigits && pos != NumberPos::ExpDigits)
        throw EExpectedValue();
    m_pos = p;
    m_numberLength = int(p - start);
    if (pos == NumberPos::IntDigits && fits && (negative || acc != kMin)) {
        FPeekedInt64 = negative ? acc : -acc;
        return jstInt64;
    }
    return jstNumber;
}

QString XJSONReader::numberText() const
{
    return QStringView(m_data + m_numberStart, m_numberLength).toString();
}

// The peeked non-integer number, converted from its ASCII text. What does not convert stays
// buffered as text, so skipping the value drops it.
double XJSONReader::peekedNumberValue()
{
    if (m_numberExact) {
        m_peeked = jstNone;
        return m_numberValue;
    }
    std::array<char, 256> ascii; // the scanner let only ASCII through, at most 255 characters
    const char16_t* text = m_data + m_numberStart;
    for (int i = 0; i < m_numberLength; ++i)
        ascii[size_t(i)] = char(text[i]);
    double v = 0;
    if (charsToDouble(ascii.data(), ascii.data() + m_numberLength, v)) {
        m_peeked = jstNone;
        return v;
    }
    FPeekedString = numberText();
    m_peeked = jstBuffered;
    notAFloat(FPeekedString);
}

// The name read last, copied into fDeferredName's own buffer: no allocation once it is large
// enough (unless a caller still shares it).
void XJSONReader::keepName(QStringView name)
{
    if (fDeferredName.size() != name.size())
        fDeferredName.resize(name.size());
    std::copy(name.begin(), name.end(), fDeferredName.data());
}

// Where the quoted text that starts at p ends (the closing quote, or n when there is none);
// sets `escaped` when it holds a backslash.
static qsizetype quotedEnd(const char16_t* d, qsizetype p, qsizetype n, bool& escaped)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi16(u'"'), backslash = _mm_set1_epi16(u'\\');
    auto stop = [&](qsizetype at) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
        return _mm_or_si128(_mm_cmpeq_epi16(c, quote), _mm_cmpeq_epi16(c, backslash));
    };
#endif
    for (;;) {
#if defined(__SSE2__)
        // Sixteen characters at a time up to the first quote or backslash (most texts and
        // names end within the first sixteen): one bit per character.
        while (p + 16 <= n) {
            const unsigned hit = unsigned(_mm_movemask_epi8(_mm_packs_epi16(stop(p), stop(p + 8))));
            if (hit) {
                p += std::countr_zero(hit);
                break;
            }
            p += 16;
        }
#endif
        while (p < n && d[p] != u'"' && d[p] != u'\\')
            ++p;
        if (p >= n || d[p] == u'"')
            return p;
        escaped = true;
        p += p + 1 < n ? 2 : 1; // the pair's second character never closes the text
    }
}

// The text up to the closing quote, as it stands in the input; the view lives as long as the
// reader does.
QStringView XJSONReader::internalReadQuoted()
{
    const qsizetype start = m_pos;
    m_quotedEscaped = false;
    const qsizetype p = quotedEnd(m_data, start, m_size, m_quotedEscaped);
    m_pos = p < m_size ? p + 1 : m_size;
    return QStringView(m_data + start, qMin(p, m_size) - start);
}

void XJSONReader::skipQuoted()
{
    bool escaped = false;
    const qsizetype p = quotedEnd(m_data, m_pos, m_size, escaped);
    m_pos = p < m_size ? p + 1 : m_size;
}

// ---- tokens -------------------------------------------------------------------------------

void XJSONReader::ReadBeginObject()
{
    if (state() != jstBeginObject)
        throw EInvalidStateException(jstBeginObject);
    m_peeked = jstNone;
    push(XJSONScope::EmptyObject);
    if (!fDeferredName.isEmpty())
        fFullName = fFullName + u'.' + fDeferredName;
    else if (!fObjName.isEmpty())
        fFullName = QStringLiteral("root.") + fObjName;
    else
        fFullName = QStringLiteral("root");
}

void XJSONReader::ReadEndObject()
{
    if (state() != jstEndObject)
        throw EInvalidStateException(jstEndObject);
    m_peeked = jstNone;
    pop();
    fFullName = ChopName(fFullName);
    fDeferredName.resize(0); // keeps the buffer for the next name
}

void XJSONReader::ReadBeginArray()
{
    if (state() != jstBeginArray)
        throw EInvalidStateException(jstBeginArray);
    m_peeked = jstNone;
    push(XJSONScope::EmptyArray);
    // The name was the array's: an object inside the array takes the element name the engine
    // sets (fObjName) or the root, as the writer numbers them.
    fDeferredName.resize(0);
}

void XJSONReader::ReadEndArray()
{
    if (state() != jstEndArray)
        throw EInvalidStateException(jstEndArray);
    m_peeked = jstNone;
    pop();
}

QString XJSONReader::ReadName()
{
    ReadNameView();
    return fDeferredName;
}

QStringView XJSONReader::ReadNameView()
{
    if (state() != jstDoubleQuotedName)
        throw EInvalidStateException(jstDoubleQuotedName);
    m_peeked = jstNone;
    const QStringView name = internalReadQuoted();
    keepName(name);
    return name;
}

QString XJSONReader::PeekName()
{
    if (state() != jstDoubleQuotedName)
        throw EInvalidStateException(jstDoubleQuotedName);
    const qsizetype p = m_pos;
    const QString name = internalReadQuoted().toString();
    m_pos = p;
    return name;
}

QString XJSONReader::ReadString()
{
    switch (state()) {
    case jstDoubleQuoted: {
        m_peeked = jstNone;
        const QStringView raw = internalReadQuoted();
        if (!m_quotedEscaped)
            return raw.toString();
        QString text;
        xjsonUnescapeInto(raw, text);
        return text;
    }
    case jstBuffered:
        m_peeked = jstNone;
        return FPeekedString;
    case jstInt64:
        m_peeked = jstNone;
        return QString::number(FPeekedInt64);
    case jstNumber:
        m_peeked = jstNone;
        return numberText();
    default:
        throw EInvalidStateException(jstDoubleQuoted);
    }
}

QStringView XJSONReader::ReadStringView()
{
    if (state() != jstDoubleQuoted) {
        FPeekedString = ReadString();
        return FPeekedString;
    }
    m_peeked = jstNone;
    const QStringView raw = internalReadQuoted();
    if (!m_quotedEscaped)
        return raw;
    xjsonUnescapeInto(raw, m_unescaped);
    return m_unescaped;
}

bool XJSONReader::ReadBoolean()
{
    switch (state()) {
    case jstTrue:
        m_peeked = jstNone;
        return true;
    case jstFalse:
        m_peeked = jstNone;
        return false;
    default:
        throw EInvalidStateException(jstTrue);
    }
}

void XJSONReader::ReadNull()
{
    if (state() != jstNull)
        throw EInvalidStateException(jstNull);
    m_peeked = jstNone;
}

qint64 XJSONReader::ReadInt64()
{
    switch (state()) {
    case jstInt64:
        m_peeked = jstNone;
        return FPeekedInt64;
    case jstDoubleQuoted: {
        m_peeked = jstNone;
        FPeekedString = xjsonUnescape(internalReadQuoted());
        qint64 v = 0;
        if (textToInt64(FPeekedString, v))
            return v;
        m_peeked = jstBuffered;
        break;
    }
    case jstNumber: {
        FPeekedString = numberText();
        qint64 v = 0;
        if (textToInt64(FPeekedString, v)) {
            m_peeked = jstNone;
            return v;
        }
        m_peeked = jstBuffered;
        break;
    }
    case jstBuffered:
        break;
    default:
        throw EInvalidStateException(jstInt64);
    }
    // Buffered text: a float that is a whole number, such as 2.0 or 1e5.
    const double f = convertDouble(FPeekedString);
    if (!std::isfinite(f) || f < -9223372036854775808.0 || f >= 9223372036854775808.0 || std::nearbyint(f) != f)
        throw EInvalidStateException(jstInt64);
    m_peeked = jstNone;
    return qint64(f);
}

int XJSONReader::ReadInteger()
{
    auto fits = [](qint64 v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); };
    if (state() == jstInt64 && !fits(FPeekedInt64))
        throw EInvalidStateException(jstInt64);
    const qint64 v = ReadInt64();
    if (!fits(v)) {
        // Keep the value in place, as every failed read does, so skipping it drops it.
        FPeekedString = QString::number(v);
        m_peeked = jstBuffered;
        throw EInvalidStateException(jstInt64);
    }
    return int(v);
}

double XJSONReader::ReadDouble()
{
    switch (state()) {
    case jstInt64:
        m_peeked = jstNone;
        return double(FPeekedInt64);
    case jstNumber:
        return peekedNumberValue();
    case jstDoubleQuoted:
        m_peeked = jstNone;
        FPeekedString = xjsonUnescape(internalReadQuoted());
        break;
    case jstBuffered:
        break;
    default:
        throw EInvalidStateException(jstNumber);
    }
    // A failed conversion leaves the text buffered, so skipping the value drops it.
    m_peeked = jstBuffered;
    const double v = convertDouble(FPeekedString);
    m_peeked = jstNone;
    return v;
}

void XJSONReader::SkipValue()
{
    int level = 0;
    do {
        switch (state()) {
        case jstBeginArray:
            m_peeked = jstNone;
            push(XJSONScope::EmptyArray);
            ++level;
            break;
        case jstBeginObject:
            m_peeked = jstNone;
            push(XJSONScope::EmptyObject);
            ++level;
            break;
        case jstEndArray:
        case jstEndObject:
            if (level == 0)
                return; // no value here: the container ends
            m_peeked = jstNone;
            pop();
            --level;
            break;
        case jstDoubleQuoted:
        case jstDoubleQuotedName:
            m_peeked = jstNone;
            skipQuoted();
            break;
        case jstEOF:
            return;
        default:
            m_peeked = jstNone; // scalars were consumed by peeking
            break;
        }
    } while (level > 0);
}

// ---- reads that do not raise for a value that does not fit ---------------------------------

bool XJSONReader::TryReadInt64(qint64& value)
{
    switch (state()) {
    case jstInt64:
        m_peeked = jstNone;
        value = FPeekedInt64;
        return true;
    case jstDoubleQuoted:
        m_peeked = jstNone;
        FPeekedString = xjsonUnescape(internalReadQuoted());
        m_peeked = jstBuffered;
        break;
    case jstNumber:
        FPeekedString = numberText();
        m_peeked = jstBuffered;
        break;
    case jstBuffered:
        break;
    default:
        return false;
    }
    qint64 v = 0;
    double f = 0;
    if (textToInt64(FPeekedString, v)) {
        m_peeked = jstNone;
        value = v;
        return true;
    }
    // A float that is a whole number, such as 2.0 or 1e5, as ReadInt64 takes it.
    if (!textToDouble(FPeekedString, f) || !std::isfinite(f) || f < -9223372036854775808.0 ||
        f >= 9223372036854775808.0 || std::nearbyint(f) != f)
        return false;
    m_peeked = jstNone;
    value = qint64(f);
    return true;
}

bool XJSONReader::TryReadInteger(int& value)
{
    auto fits = [](qint64 v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); };
    if (state() == jstInt64 && !fits(FPeekedInt64))
        return false;
    qint64 v = 0;
    if (!TryReadInt64(v))
        return false;
    if (!fits(v)) {
        FPeekedString = QString::number(v);
        m_peeked = jstBuffered;
        return false;
    }
    value = int(v);
    return true;
}

bool XJSONReader::TryReadDouble(double& value)
{
    switch (state()) {
    case jstInt64:
        m_peeked = jstNone;
        value = double(FPeekedInt64);
        return true;
    case jstNumber:
        if (m_numberExact) {
            m_peeked = jstNone;
            value = m_numberValue;
            return true;
        }
        FPeekedString = numberText();
        m_peeked = jstBuffered;
        break;
    case jstDoubleQuoted:
        m_peeked = jstNone;
        FPeekedString = xjsonUnescape(internalReadQuoted());
        m_peeked = jstBuffered;
        break;
    case jstBuffered:
        break;
    default:
        return false;
    }
    double v = 0;
    if (!textToDouble(FPeekedString, v))
        return false;
    m_peeked = jstNone;
    value = v;
    return true;
}

bool XJSONReader::TryReadBoolean(bool& value)
{
    const XJSONState s = state();
    if (s != jstTrue && s != jstFalse)
        return false;
    m_peeked = jstNone;
    value = s == jstTrue;
    return true;
}

bool XJSONReader::TryReadString(QString& value)
{
    switch (state()) {
    case jstDoubleQuoted:
    case jstBuffered:
    case jstInt64:
    case jstNumber:
        value = ReadString();
        return true;
    default:
        return false;
    }
}

// ---- string escapes -----------------------------------------------------------------------

QString xjsonUnescape(QStringView raw)
{
    if (!raw.contains(u'\\'))
        return raw.toString();
    QString out;
    xjsonUnescapeInto(raw, out);
    return out;
}

void xjsonUnescapeInto(QStringView raw, QString& out)
{
    const qsizetype n = raw.size();
    const char16_t* in = reinterpret_cast<const char16_t*>(raw.utf16());
    // Every escape is longer than what it stands for, so the text never outgrows the raw one.
    out.resize(n); // keeps the buffer
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = begin;
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    qsizetype i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Eight characters at a time up to the next backslash, stored before they are looked
        // at: the output stays behind the input, so the room for eight is always there.
        const __m128i backslash = _mm_set1_epi16(u'\\');
        while (n - i >= 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), c);
            if (const int hit = _mm_movemask_epi8(_mm_cmpeq_epi16(c, backslash))) {
                const int plain = std::countr_zero(unsigned(hit)) / 2;
                i += plain;
                o += plain;
                break;
            }
            i += 8;
            o += 8;
        }
        if (i == n)
            break;
#endif
        const char16_t c = in[i];
        if (c != u'\\') {
            *o++ = c;
            ++i;
            continue;
        }
        if (i + 1 >= n)
            throw XJSONReader::EConvertError("Unexpected end of string");
        switch (in[i + 1]) {
        case u'\\':
            *o++ = u'\\';
            break;
        case u'/':
            *o++ = u'/';
            break;
        case u'"':
            *o++ = u'"';
            break;
        case u'b':
            *o++ = 8;
            break;
        case u'f':
            *o++ = 12;
            break;
        case u'n':
            *o++ = 10;
            break;
        case u'r':
            *o++ = 13;
            break;
        case u't':
            *o++ = 9;
            break;
        case u'u': {
            int v = 0;
            bool ok = i + 5 < n;
            for (int k = 2; ok && k < 6; ++k) {
                const int h = hex(in[i + k]);
                ok = h >= 0;
                v = v * 16 + h;
            }
            if (!ok)
                throw XJSONReader::EConvertError(QStringLiteral("Invalid code at position %1").arg(i + 1));
            *o++ = char16_t(v); // any UTF-16 code unit, lone surrogates included
            i += 6;
            continue;
        }
        default:
            throw XJSONReader::EConvertError(QStringLiteral("Invalid code at position %1").arg(i + 1));
        }
        i += 2;
    }
    out.resize(o - begin);
}
