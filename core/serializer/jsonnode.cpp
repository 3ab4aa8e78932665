#include "core/serializer/jsonnode.h"

#include "core/serializer/jsonsink.h"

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
