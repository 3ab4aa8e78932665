/*
 * Two sinks take the same calls (begin, end, member names and values) and either build a JsonNode
 * tree or write JSON text into a growing buffer of bytes or of UTF-16 units. JsonTreeSink keeps a
 * stack of open containers, each holding the name it will get in its parent; the name waiting in
 * m_pendingName is used by the next value or begin. JsonPrintSink writes commas, line breaks and
 * indentation as calls arrive. It records the faults the token writer would raise and throws them
 * only when text() is taken. Both sinks roll back to a Mark, and print walks a JsonNode through
 * the print sink's calls.
 */
#include "core/serializer/jsonsink.h"

#include "core/json/xjsonscope.h"
#include "core/json/xjsonwriter.h"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- the document ---------------------------------------------------------------------------

void JsonTreeSink::put(JsonNode n)
{
    // With nothing open the value is the whole document and replaces any earlier root.
    if (m_open.empty()) {
        m_root = std::move(n);
        return;
    }
    JsonNode& top = m_open.back().node;
    if (top.isObject())
        top.addMember(std::move(m_pendingName), std::move(n));
    else
        top.append(std::move(n));
    // Cleared so that neither an array element nor a later value picks up this name again.
    m_pendingName = QString();
}

void JsonTreeSink::beginObject(size_t expectedMembers)
{
    JsonNode n = JsonNode::object();
    n.reserve(expectedMembers);
    // The container carries the pending name with it, so end() can give it back when the finished
    // container is put into its parent.
    m_open.push_back({std::move(n), std::move(m_pendingName)});
    m_pendingName = QString();
}

void JsonTreeSink::beginArray()
{
    m_open.push_back({JsonNode::array(), std::move(m_pendingName)});
    m_pendingName = QString();
}

void JsonTreeSink::end()
{
    // Must follow a matching beginObject or beginArray, or the stack is empty here.
    Open done = std::move(m_open.back());
    m_open.pop_back();
    // Restoring the name makes put() add the finished container under the name it was opened with.
    m_pendingName = std::move(done.nameInParent);
    put(std::move(done.node));
}

JsonSink::Mark JsonTreeSink::mark() const
{
    Mark m;
    m.depth = m_open.size();
    // At the top the count is 1 once a root is set; otherwise it is the element count of the
    // innermost open container.
    m.count = m_open.empty() ? (m_root ? 1 : 0) : size_t(m_open.back().node.count());
    return m;
}

void JsonTreeSink::rollback(const Mark& m)
{
    // Containers opened after the mark go with their content; for example, a mark at depth 1 with
    // count 2, then an object of two members, leaves the outer container with its first two
    // elements again.
    m_open.resize(m.depth);
    m_pendingName = QString();
    if (m_open.empty()) {
        // A root set after a mark taken with none is dropped; one present at the mark stays.
        if (m.count == 0)
            m_root.reset();
        return;
    }
    m_open.back().node.truncate(int(m.count));
}

// ---- the text -------------------------------------------------------------------------------

template<class Unit> void JsonPrintSink<Unit>::put(const Unit* s, qsizetype n)
{
    // Skipping n of zero keeps memcpy from being called with a possibly null source.
    if (n > 0)
        std::memcpy(room(n), s, size_t(n) * sizeof(Unit));
}

template<class Unit> void JsonPrintSink<Unit>::putLatin1(const char* s, qsizetype n)
{
    Unit* at = room(n);
    if constexpr (std::is_same_v<Unit, char>)
        std::memcpy(at, s, size_t(n));
    else
        for (qsizetype i = 0; i < n; ++i)
            at[i] = char16_t(uchar(s[i]));
}

template<class Unit> void JsonPrintSink<Unit>::reserve(size_t more)
{
    if (m_len + qsizetype(more) > m_out.size())
        setRoom(m_len + qsizetype(more));
}

template<class Unit> void JsonPrintSink<Unit>::newLine(size_t depth)
{
    if (!m_indent)
        return;
    // Depth 2 takes 10 units: CR, LF and eight blanks.
    Unit* at = room(qsizetype(2 + 4 * depth));
    *at++ = '\r';
    *at++ = '\n';
    for (size_t i = 0; i < 4 * depth; ++i)
        *at++ = ' ';
}

template<class Unit> void JsonPrintSink<Unit>::beforeValue()
{
    // In an object the member's name went first and put the separators.
    if (m_open.empty() || m_open.back().object)
        return;
    Open& top = m_open.back();
    // The first element gets no comma, because count is tested before it is raised.
    if (top.count++)
        put(Unit(','));
    // The depth is the number of open containers, so elements of the outermost one are indented by
    // four blanks.
    newLine(m_open.size());
}

template<class Unit> void JsonPrintSink<Unit>::null()
{
    beforeValue();
    putLatin1("null", 4);
}

template<class Unit> void JsonPrintSink<Unit>::boolean(bool b)
{
    beforeValue();
    if (b)
        putLatin1("true", 4);
    else
        putLatin1("false", 5);
}

template<class Unit> void JsonPrintSink<Unit>::integer(qint64 v)
{
    beforeValue();
    char buf[24];
    // 24 characters hold any qint64, the longest being the 20 of the smallest negative value.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    putLatin1(buf, r.ptr - buf);
}

template<class Unit> void JsonPrintSink<Unit>::number(double v)
{
    beforeValue();
    char buf[XJSONWriter::FloatTextMax];
    putLatin1(buf, XJSONWriter::FloatToChars(v, buf));
}

template<class Unit> void JsonPrintSink<Unit>::string(const QString& s)
{
    beforeValue();
    quoted(s);
}

template<class Unit> void JsonPrintSink<Unit>::begin(bool object)
{
    beforeValue();
    // The token writer's stack holds the document and every open container.
    if (m_open.size() + 1 >= size_t(XJSONMaxStack))
        m_faults.push_back(Fault::TooDeep);
    put(Unit(object ? '{' : '['));
    m_open.push_back({object, 0});
}

template<class Unit> void JsonPrintSink<Unit>::beginObject(size_t)
{
    begin(true);
}

template<class Unit> void JsonPrintSink<Unit>::beginArray()
{
    begin(false);
}

template<class Unit> void JsonPrintSink<Unit>::end()
{
    const Open done = m_open.back();
    m_open.pop_back();
    // An empty container closes right after it opens, as "[]" or "{}"; a filled one closes on a
    // new line at the parent's depth.
    if (done.count)
        newLine(m_open.size());
    put(Unit(done.object ? '}' : ']'));
}

template<class Unit> void JsonPrintSink<Unit>::name(const QString& n)
{
    Open& top = m_open.back();
    // Since beforeValue does nothing inside an object, the name puts the member's comma and line
    // break.
    if (top.count++)
        put(Unit(','));
    newLine(m_open.size());
    // The token writer refuses an empty name (it raises "Cannot write empty name").
    if (n.isEmpty())
        m_faults.push_back(Fault::EmptyName);
    quoted(n);
    if (m_indent)
        putLatin1(": ", 2);
    else
        put(Unit(':'));
}

template<class Unit> void JsonPrintSink<Unit>::rollback(const Mark& m)
{
    // Only the length moves back; what lies beyond it is overwritten later or cut off by text().
    m_len = qsizetype(m.length);
    m_open.resize(m.depth);
    if (!m_open.empty())
        m_open.back().count = m.count;
    // Faults recorded after the mark are dropped with the text that caused them.
    m_faults.resize(m.faults);
}

template<class Unit> typename JsonPrintSink<Unit>::Text JsonPrintSink<Unit>::text()
{
    // Only the first recorded fault decides which exception is thrown.
    if (!m_faults.empty()) {
        if (m_faults.front() == Fault::EmptyName)
            throw XJSONWriter::EEmptyName();
        throw XJSONWriter::ETooManyDepthLevels();
    }
    // The buffer is grown ahead of use, so it is cut to the written length before being handed
    // over, and the sink starts empty again.
    m_out.truncate(m_len);
    m_buf = nullptr;
    m_len = 0;
    return std::move(m_out);
}

template<class Unit> void JsonPrintSink<Unit>::hexEscape(char16_t c)
{
    static const char hex[] = "0123456789ABCDEF";
    const char esc[6] = {'\\', 'u', hex[(c >> 12) & 15], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
    putLatin1(esc, 6);
}

namespace {
// Whether any of the n characters at p is not written as itself: a control character, anything
// from 0x80 up, a quote, a backslash, or `slash` (the solidus where it is escaped, else a quote
// again). Eight characters at a time where the processor has the instructions.
bool needsEscape(const char16_t* p, qsizetype n, char16_t slash)
{
    bool special = false;
    qsizetype i = 0;
#if defined(__SSE2__)
    {
        // Signed 16-bit compares: "below 0x20" also takes everything from 0x8000 up.
        const __m128i space = _mm_set1_epi16(0x20), last = _mm_set1_epi16(0x7F), quote = _mm_set1_epi16(u'"'),
                      backslash = _mm_set1_epi16(u'\\'), solidus = _mm_set1_epi16(short(slash));
        // The loop ends at the first block with a hit; the loop below checks the remaining
        // characters only while nothing has been found.
        for (; i + 8 <= n && !special; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(c, space), _mm_cmpgt_epi16(c, last)),
                             _mm_or_si128(_mm_cmpeq_epi16(c, quote),
                                          _mm_or_si128(_mm_cmpeq_epi16(c, backslash), _mm_cmpeq_epi16(c, solidus))));
            // One mask bit per byte, so any matching lane gives a non-zero value.
            special = _mm_movemask_epi8(hit) != 0;
        }
    }
#endif
    for (; i < n && !special; ++i) {
        const char16_t c = p[i];
        special = c < 0x20 || c >= 0x80 || c == u'"' || c == u'\\' || c == slash;
    }
    return special;
}

// The two-character escape of an ASCII character, or nullptr where it has none (\uXXXX then).
const char* shortEscape(char16_t c)
{
    switch (c) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'/':
        return "\\/";
    case u'\b':
        return "\\b";
    case u'\f':
        return "\\f";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    default:
        return nullptr;
    }
}
} // namespace

template<class Unit> void JsonPrintSink<Unit>::quoted(const QString& text)
{
    if constexpr (std::is_same_v<Unit, char>) {
        // The token writer's escaping writes these forms byte for byte, straight into the room.
        char* at = room(text.size() * XJSONWriter::EscapedMax + 2);
        *at++ = '"';
        at = XJSONWriter::EscapeInto(at, text, m_escaped ? XJSONStringStyle::Escaped : XJSONStringStyle::Plain);
        *at++ = '"';
        // The escaped length is known only after writing, so the length is taken from where
        // writing stopped.
        m_len = at - m_buf;
    } else {
        const qsizetype n = text.size();
        const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
        const char16_t* end = p + n;
        // Most texts need no escape at all: looked at eight characters at a time and copied in
        // one go with their quotes.
        const char16_t slash = m_escaped ? u'/' : u'"';
        const bool special = needsEscape(p, n, slash);
        if (!special) {
            char16_t* at = room(n + 2);
            at[0] = u'"';
            if (n)
                std::memcpy(at + 1, p, size_t(n) * sizeof(char16_t));
            at[n + 1] = u'"';
            return;
        }
        put(u'"');
        while (p < end) {
            const char16_t* run = p;
            // The longest run of characters written as themselves is copied in one step.
            if (m_escaped)
                while (p < end && *p >= 0x20 && *p < 0x80 && *p != u'"' && *p != u'\\' && *p != u'/')
                    ++p;
            else
                while (p < end && *p >= 0x20 && *p < 0x80 && *p != u'"' && *p != u'\\')
                    ++p;
            put(run, p - run);
            if (p == end)
                break;
            const char16_t c = *p;
            if (c >= 0x80) {
                if (m_escaped) {
                    hexEscape(c);
                    ++p;
                    continue;
                }
                const char16_t* from = p;
                bool surrogates = false;
                while (p < end && *p >= 0x80) {
                    surrogates = surrogates || QChar::isSurrogate(*p);
                    ++p;
                }
                const QStringView wide(from, p - from);
                // Through UTF-8 only where it can change something: an unpaired surrogate.
                if (surrogates) {
                    // The round trip makes the UTF-16 text match what the byte form decodes to,
                    // where a lone surrogate cannot stay as it is.
                    const QString clean = QString::fromUtf8(wide.toUtf8());
                    put(reinterpret_cast<const char16_t*>(clean.constData()), clean.size());
                } else {
                    put(from, p - from);
                }
                continue;
            }
            ++p;
            if (const char* e = shortEscape(c))
                putLatin1(e, 2);
            else
                hexEscape(c);
        }
        put(u'"');
    }
}

template<class Unit> void JsonPrintSink<Unit>::print(const JsonNode& n)
{
    switch (n.kind()) {
    case JsonNode::Kind::Null:
        null();
        break;
    case JsonNode::Kind::Boolean:
        boolean(n.toBool());
        break;
    case JsonNode::Kind::Number: {
        // A number token is copied as read rather than through integer() or number(), so its
        // spelling is kept.
        beforeValue();
        const QString& t = n.text();
        if constexpr (std::is_same_v<Unit, char>)
            putLatin1(t.toLatin1().constData(), t.size()); // a number token is ASCII
        else
            put(reinterpret_cast<const char16_t*>(t.constData()), t.size());
        break;
    }
    case JsonNode::Kind::String:
        string(n.text());
        break;
    case JsonNode::Kind::Array:
        beginArray();
        for (const JsonNode& e : n.items())
            print(e);
        end();
        break;
    case JsonNode::Kind::Object:
        // The print sink ignores the expected member count, so 0 is passed.
        beginObject(0);
        for (size_t i = 0; i < n.items().size(); ++i) {
            name(n.names()[i]);
            print(n.items()[i]);
        }
        end();
        break;
    }
}

// The member templates are defined only here, so both unit types are instantiated for use
// elsewhere.
template class JsonPrintSink<char16_t>;
template class JsonPrintSink<char>;
