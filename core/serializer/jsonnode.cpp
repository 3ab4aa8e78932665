#include "core/serializer/jsonnode.h"

#include "core/serializer/jsonsink.h"

#include "core/exceptiontext.h"
#include "core/json/xjsonchars.h"
#include "core/json/xjsonreader.h"
#include "core/json/xjsonwriter.h"

#include <cstring>
#include <exception>

JsonNode JsonNode::boolean(bool b)
{
    JsonNode n;
    n.m_kind = Kind::Boolean;
    n.m_bool = b;
    return n;
}

JsonNode JsonNode::string(QString s)
{
    JsonNode n;
    n.m_kind = Kind::String;
    n.m_text = std::move(s);
    return n;
}

JsonNode JsonNode::integer(qint64 v)
{
    return rawNumber(QString::number(v));
}

JsonNode JsonNode::number(double v)
{
    return rawNumber(QString::fromLatin1(XJSONWriter::FloatToText(v)));
}

JsonNode JsonNode::rawNumber(QString text)
{
    JsonNode n;
    n.m_kind = Kind::Number;
    n.m_text = std::move(text);
    return n;
}

JsonNode JsonNode::array()
{
    JsonNode n;
    n.m_kind = Kind::Array;
    return n;
}

JsonNode JsonNode::object()
{
    JsonNode n;
    n.m_kind = Kind::Object;
    return n;
}

QString JsonNode::valueText() const
{
    switch (m_kind) {
    case Kind::Null:
    case Kind::Boolean:
        return literalText();
    case Kind::Number:
    case Kind::String:
        return m_text;
    case Kind::Array:
    case Kind::Object:
        break;
    }
    return escapedText();
}

QString JsonNode::escapedText() const
{
    switch (m_kind) {
    case Kind::Null:
    case Kind::Boolean:
        return literalText();
    case Kind::Number:
        return m_text;
    default:
        break;
    }
    return printText(Form::Escaped);
}

namespace {
void emitNode(XJSONWriter& w, const JsonNode& n)
{
    switch (n.kind()) {
    case JsonNode::Kind::Null:
        w.WriteNull();
        break;
    case JsonNode::Kind::Boolean:
        w.WriteBoolean(n.toBool());
        break;
    case JsonNode::Kind::Number: {
        // A number token is short ASCII: narrowed on the stack, not through a new array.
        const QString& t = n.text();
        char buf[64];
        if (t.size() <= qsizetype(sizeof buf)) {
            for (qsizetype i = 0; i < t.size(); ++i)
                buf[i] = char(t[i].unicode());
            w.WriteRawNumber(QByteArrayView(buf, t.size()));
        } else {
            w.WriteRawNumber(t.toLatin1());
        }
        break;
    }
    case JsonNode::Kind::String:
        w.WriteString(n.text());
        break;
    case JsonNode::Kind::Array:
        w.WriteBeginArray();
        for (const JsonNode& e : n.items())
            emitNode(w, e);
        w.WriteEndArray();
        break;
    case JsonNode::Kind::Object:
        w.WriteBeginObject();
        for (int i = 0; i < n.count(); ++i) {
            // The token writer refuses an empty name (it raises "Cannot write empty name").
            w.WriteName(n.names()[size_t(i)]);
            emitNode(w, n.items()[size_t(i)]);
        }
        w.WriteEndObject();
        break;
    }
}

JsonNode readValue(XJSONReader& r)
{
    switch (r.Peek()) {
    case jstoBeginObject: {
        JsonNode n = JsonNode::object();
        r.ReadBeginObject();
        while (r.HasNext()) {
            QString name = r.ReadName();
            if (name.contains(u'\\')) // most names have no escapes and are taken as read
                name = xjsonUnescape(name);
            n.addMember(std::move(name), readValue(r));
        }
        r.ReadEndObject();
        return n;
    }
    case jstoBeginArray: {
        JsonNode n = JsonNode::array();
        r.ReadBeginArray();
        while (r.HasNext())
            n.append(readValue(r));
        r.ReadEndArray();
        return n;
    }
    case jstoBoolean:
        return JsonNode::boolean(r.ReadBoolean());
    case jstoNull:
        r.ReadNull();
        return JsonNode::null();
    case jstoText:
        return JsonNode::string(r.ReadString());
    case jstoNumber:
        return JsonNode::rawNumber(r.ReadString());
    default:
        break;
    }
    throw XJSONReader::EExpectedValue();
}
} // namespace

const JsonNode* JsonNode::member(QStringView name, bool caseSensitive) const
{
    if (m_kind != Kind::Object)
        return nullptr;
    for (size_t i = 0; i < m_names.size(); ++i)
        if (sameName(m_names[i], name, caseSensitive))
            return &m_items[i];
    return nullptr;
}

int JsonNode::indexOfMember(QStringView name) const
{
    if (m_kind != Kind::Object)
        return -1;
    for (size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name)
            return int(i);
    return -1;
}

JsonNode JsonNode::takeAt(int i)
{
    JsonNode v = std::move(m_items[size_t(i)]);
    m_items.erase(m_items.begin() + i);
    if (m_kind == Kind::Object)
        m_names.erase(m_names.begin() + i);
    return v;
}

void JsonNode::truncate(int n)
{
    m_items.resize(size_t(n));
    if (m_kind == Kind::Object)
        m_names.resize(size_t(n));
}

void JsonNode::insertMember(int i, QString name, JsonNode v)
{
    m_names.insert(m_names.begin() + i, std::move(name));
    m_items.insert(m_items.begin() + i, std::move(v));
}

QByteArray JsonNode::print(Form form, bool indent) const
{
    return printIndented(form, indent ? 4 : 0);
}

QByteArray JsonNode::printIndented(Form form, int blanks) const
{
    QByteArray out;
    {
        XJSONWriter w(&out);
        w.SetStringStyle(form == Form::Escaped ? XJSONStringStyle::Escaped : XJSONStringStyle::Plain);
        w.SetScalarRootAllowed(true);
        if (blanks > 0)
            w.SetIndentLength(blanks);
        emitNode(w, *this);
        w.Flush();
    }
    return out;
}

QString JsonNode::printText(Form form, bool indent) const
{
    JsonTextSink printer(form, indent);
    printer.print(*this);
    return printer.text();
}

namespace {
// The common case of parse: strict JSON, read in one pass straight into the document. It gives
// up (false) on anything else — other spellings the token reader takes, and every fault — and
// parse then reads the text again through the token reader, which decides and explains. Where
// it succeeds it builds the document the token reader's route builds.
class StrictParser {
public:
    explicit StrictParser(QStringView text)
        : m_p(reinterpret_cast<const char16_t*>(text.utf16())), m_end(m_p + text.size()), m_scratch(kMaxDepth + 1)
    {}

    bool document(JsonNode* out)
    {
        skipBlanks();
        if (!value(out, 0))
            return false;
        skipBlanks();
        return m_p == m_end;
    }

private:
    static bool blank(char16_t c) { return xjsonIsBlank(c); }
    // What the token reader takes as the end of a number or a keyword (the end of the text
    // stands for the closing bracket parse wraps the text in).
    bool delimiterNext() const { return m_p == m_end || xjsonIsDelimiter(*m_p); }
    void skipBlanks()
    {
        while (m_p < m_end && blank(*m_p))
            ++m_p;
    }
    // The text between the quotes as written (escapes unresolved); m_p is on the opening quote.
    bool quoted(QStringView* raw, bool* escapes)
    {
        const char16_t* start = ++m_p;
        bool backslash = false;
        while (m_p < m_end && *m_p != u'"') {
            if (*m_p == u'\\') {
                backslash = true;
                if (++m_p == m_end)
                    return false;
            }
            ++m_p;
        }
        if (m_p == m_end)
            return false;
        *raw = QStringView(start, m_p - start);
        *escapes = backslash;
        ++m_p;
        return true;
    }
    struct Scratch {
        std::vector<JsonNode> items;
        std::vector<QString> names;
    };
    // One place per depth, made up front: a deeper value never moves a shallower place.
    Scratch& scratch(int depth) { return m_scratch[size_t(depth)]; }
    // Names repeat from element to element: the text of one seen lately is shared, not copied.
    QString name(QStringView raw)
    {
        const size_t n = size_t(raw.size());
        const size_t slot =
            (n * 131 + (n ? raw[0].unicode() * 7u + raw[n - 1].unicode() * 3u + raw[n / 2].unicode() : 0)) &
            (kNames - 1);
        QString& known = m_names[slot];
        if (known.size() != raw.size() || QStringView(known) != raw)
            known = raw.toString();
        return known;
    }
    bool keyword(const char16_t* word, qsizetype n)
    {
        if (m_end - m_p < n)
            return false;
        for (qsizetype i = 0; i < n; ++i)
            if (m_p[i] != word[i])
                return false;
        m_p += n;
        return delimiterNext();
    }
    bool number(JsonNode* out)
    {
        const char16_t* start = m_p;
        auto digits = [this] {
            const char16_t* from = m_p;
            while (m_p < m_end && *m_p >= u'0' && *m_p <= u'9')
                ++m_p;
            return m_p - from;
        };
        if (*m_p == u'-')
            ++m_p;
        const char16_t* intStart = m_p;
        const qsizetype intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && *intStart == u'0'))
            return false;
        bool integer = true;
        if (m_p < m_end && *m_p == u'.') {
            ++m_p;
            integer = false;
            if (digits() == 0)
                return false;
        }
        if (m_p < m_end && (*m_p == u'e' || *m_p == u'E')) {
            ++m_p;
            integer = false;
            if (m_p < m_end && (*m_p == u'+' || *m_p == u'-'))
                ++m_p;
            if (digits() == 0)
                return false;
        }
        const qsizetype length = m_p - start;
        // The token reader keeps a token up to 254 characters, and writes an integer that
        // fits 64 bits as its value ("-0" as "0"): those it may change are left to it.
        if (length >= 255 || !delimiterNext())
            return false;
        if (integer && (intDigits > 18 || (start[0] == u'-' && intDigits == 1 && *intStart == u'0')))
            return false;
        *out = JsonNode::rawNumber(QStringView(start, length).toString());
        return true;
    }

    // An object from its "{": its members, each a value one level deeper.
    bool objectValue(JsonNode* out, int depth)
    {
        ++m_p;
        *out = JsonNode::object();
        skipBlanks();
        if (m_p < m_end && *m_p == u'}') {
            ++m_p;
            return true;
        }
        // Members are gathered at this depth's scratch place and moved in at the end, so
        // the object's vectors are made once at their size.
        Scratch& here = scratch(depth);
        const size_t from = here.items.size();
        for (;;) {
            if (m_p == m_end || *m_p != u'"')
                return false;
            QStringView raw;
            bool escapes = false;
            if (!quoted(&raw, &escapes))
                return false;
            skipBlanks();
            if (m_p == m_end || *m_p != u':')
                return false;
            ++m_p;
            skipBlanks();
            here.names.push_back(escapes ? xjsonUnescape(raw) : name(raw));
            here.items.emplace_back();
            if (!value(&here.items.back(), depth + 1))
                return false;
            skipBlanks();
            if (m_p == m_end)
                return false;
            if (*m_p == u'}') {
                ++m_p;
                break;
            }
            if (*m_p != u',')
                return false;
            ++m_p;
            skipBlanks();
        }
        out->reserve(here.items.size() - from);
        for (size_t i = from; i < here.items.size(); ++i)
            out->addMember(std::move(here.names[i]), std::move(here.items[i]));
        here.items.resize(from);
        here.names.resize(from);
        return true;
    }
    // An array from its "[": its elements, each a value one level deeper.
    bool arrayValue(JsonNode* out, int depth)
    {
        ++m_p;
        *out = JsonNode::array();
        skipBlanks();
        if (m_p < m_end && *m_p == u']') {
            ++m_p;
            return true;
        }
        Scratch& here = scratch(depth);
        const size_t from = here.items.size();
        for (;;) {
            here.items.emplace_back();
            if (!value(&here.items.back(), depth + 1))
                return false;
            skipBlanks();
            if (m_p == m_end)
                return false;
            if (*m_p == u']') {
                ++m_p;
                break;
            }
            if (*m_p != u',')
                return false;
            ++m_p;
            skipBlanks();
        }
        out->reserve(here.items.size() - from);
        for (size_t i = from; i < here.items.size(); ++i)
            out->append(std::move(here.items[i]));
        here.items.resize(from);
        return true;
    }

    bool value(JsonNode* out, int depth)
    {
        if (m_p == m_end || depth > kMaxDepth)
            return false;
        switch (*m_p) {
        case u'{':
            return objectValue(out, depth);
        case u'[':
            return arrayValue(out, depth);
        case u'"': {
            QStringView raw;
            bool escapes = false;
            if (!quoted(&raw, &escapes))
                return false;
            *out = JsonNode::string(escapes ? xjsonUnescape(raw) : raw.toString());
            return true;
        }
        case u't':
            *out = JsonNode::boolean(true);
            return keyword(u"true", 4);
        case u'f':
            *out = JsonNode::boolean(false);
            return keyword(u"false", 5);
        case u'n':
            *out = JsonNode::null();
            return keyword(u"null", 4);
        default:
            return (*m_p == u'-' || (*m_p >= u'0' && *m_p <= u'9')) && number(out);
        }
    }

    // Well inside the token reader's 255 open containers.
    static constexpr int kMaxDepth = 200;
    static constexpr size_t kNames = 64;
    const char16_t* m_p;
    const char16_t* const m_end;
    QString m_names[kNames];
    std::vector<Scratch> m_scratch;
};
} // namespace

bool JsonNode::parse(QStringView text, JsonNode* result, QString* error)
{
    try {
        JsonNode fast;
        if (StrictParser(text).document(&fast)) {
            *result = std::move(fast);
            return true;
        }
    } catch (const std::exception&) {
        // A bad escape: the token reader's route below says so in its words.
    }
    // Read as the only element of an array, so that a scalar document passes the token
    // reader, which wants an object or an array at the top.
    QString wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append(u'[').append(text).append(u']');
    try {
        XJSONReader r(wrapped);
        JsonNode outer = readValue(r);
        if (!r.Eof() || outer.count() != 1) {
            if (error)
                *error = QStringLiteral("not exactly one JSON value");
            return false;
        }
        *result = std::move(outer.m_items.front());
        return true;
    } catch (const std::exception&) {
        if (error)
            *error = currentExceptionText();
        return false;
    }
}
