#include "core/serializer/jsonnode.h"

#include "core/exceptiontext.h"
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
    case Kind::Null: return QStringLiteral("null");
    case Kind::Boolean: return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Number:
    case Kind::String: return m_text;
    case Kind::Array:
    case Kind::Object: break;
    }
    return escapedText();
}

QString JsonNode::escapedText() const
{
    switch (m_kind) {
    case Kind::Null: return QStringLiteral("null");
    case Kind::Boolean: return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Number: return m_text;
    default: break;
    }
    return printText(Form::Escaped);
}

namespace {
bool equalsNoCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

void emitNode(XJSONWriter& w, const JsonNode& n)
{
    switch (n.kind()) {
    case JsonNode::Kind::Null: w.WriteNull(); break;
    case JsonNode::Kind::Boolean: w.WriteBoolean(n.toBool()); break;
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
    case JsonNode::Kind::String: w.WriteString(n.text()); break;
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
    case jstoBoolean: return JsonNode::boolean(r.ReadBoolean());
    case jstoNull: r.ReadNull(); return JsonNode::null();
    case jstoText: return JsonNode::string(r.ReadString());
    case jstoNumber: return JsonNode::rawNumber(r.ReadString());
    default: break;
    }
    throw XJSONReader::EExpectedValue();
}
} // namespace

const JsonNode* JsonNode::member(QStringView name, bool caseSensitive) const
{
    if (m_kind != Kind::Object)
        return nullptr;
    for (size_t i = 0; i < m_names.size(); ++i)
        if (caseSensitive ? m_names[i] == name : equalsNoCase(m_names[i], name))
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

namespace {
// The printer of printText: the token writer's output for these documents, straight into
// UTF-16 (no UTF-8 text to convert back).
class TextPrinter {
public:
    TextPrinter(QString& out, bool escaped, bool indent) : m_out(out), m_escaped(escaped), m_indent(indent) {}
    // The text written: the buffer grows by doubling and is cut to size once at the end.
    void finish() { m_out.truncate(m_len); }

    void value(const JsonNode& n, int depth)
    {
        switch (n.kind()) {
        case JsonNode::Kind::Null: put(QLatin1String("null")); break;
        case JsonNode::Kind::Boolean: put(n.toBool() ? QLatin1String("true") : QLatin1String("false")); break;
        case JsonNode::Kind::Number: put(n.text()); break;
        case JsonNode::Kind::String: string(n.text()); break;
        case JsonNode::Kind::Array:
        case JsonNode::Kind::Object: {
            // The token writer's stack holds the document and every open container.
            if (depth + 1 >= XJSONMaxStack)
                throw XJSONWriter::ETooManyDepthLevels();
            const bool object = n.isObject();
            put(object ? u'{' : u'[');
            const auto& items = n.items();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i)
                    put(u',');
                newLine(depth + 1);
                if (object) {
                    const QString& name = n.names()[i];
                    if (name.isEmpty())
                        throw XJSONWriter::EEmptyName();
                    string(name);
                    put(m_indent ? QLatin1String(": ") : QLatin1String(":"));
                }
                value(items[i], depth + 1);
            }
            if (!items.empty())
                newLine(depth);
            put(object ? u'}' : u']');
            break;
        }
        }
    }

private:
    char16_t* room(qsizetype n)
    {
        if (m_len + n > m_out.size()) {
            m_out.resize(qMax(m_out.size() * 2, m_len + n + 1024));
            m_buf = reinterpret_cast<char16_t*>(m_out.data());
        }
        char16_t* at = m_buf + m_len;
        m_len += n;
        return at;
    }
    void put(char16_t c) { *room(1) = c; }
    void put(QStringView s)
    {
        if (!s.isEmpty())
            std::memcpy(room(s.size()), s.utf16(), size_t(s.size()) * sizeof(char16_t));
    }
    void put(QLatin1String s)
    {
        char16_t* at = room(s.size());
        for (qsizetype i = 0; i < s.size(); ++i)
            at[i] = char16_t(uchar(s[i].toLatin1()));
    }
    void put(const QString& s) { put(QStringView(s)); }

    void newLine(int depth)
    {
        if (!m_indent)
            return;
        put(QLatin1String("\r\n"));
        for (int i = 0; i < depth; ++i)
            put(QLatin1String("    "));
    }

    void hexEscape(char16_t c)
    {
        static const char16_t hex[] = u"0123456789ABCDEF";
        const char16_t esc[6] = {u'\\', u'u', hex[(c >> 12) & 15], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
        put(QStringView(esc, 6));
    }

    void string(const QString& text)
    {
        put(u'"');
        const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
        const char16_t* end = p + text.size();
        while (p < end) {
            const char16_t* run = p;
            while (p < end && *p >= 0x20 && *p < 0x80 && *p != u'"' && *p != u'\\' && !(m_escaped && *p == u'/'))
                ++p;
            if (p != run)
                put(QStringView(run, p - run));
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
                if (surrogates)
                    put(QString::fromUtf8(wide.toUtf8()));
                else
                    put(wide);
                continue;
            }
            ++p;
            switch (c) {
            case u'"': put(QLatin1String("\\\"")); break;
            case u'\\': put(QLatin1String("\\\\")); break;
            case u'/': put(QLatin1String("\\/")); break;
            case u'\b': put(QLatin1String("\\b")); break;
            case u'\f': put(QLatin1String("\\f")); break;
            case u'\n': put(QLatin1String("\\n")); break;
            case u'\r': put(QLatin1String("\\r")); break;
            case u'\t': put(QLatin1String("\\t")); break;
            default: hexEscape(c); break;
            }
        }
        put(u'"');
    }

    QString& m_out;
    char16_t* m_buf = nullptr;
    qsizetype m_len = 0;
    const bool m_escaped;
    const bool m_indent;
};
} // namespace

QString JsonNode::printText(Form form, bool indent) const
{
    QString out;
    TextPrinter printer(out, form == Form::Escaped, indent);
    printer.value(*this, 0);
    printer.finish();
    return out;
}

bool JsonNode::parse(QStringView text, JsonNode* result, QString* error)
{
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
    } catch (const std::exception& e) {
        if (error)
            *error = currentExceptionText();
        return false;
    }
}
