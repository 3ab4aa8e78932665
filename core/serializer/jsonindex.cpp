/*
 * Fills the flat value table in one recursive descent over the token reader. Each value is
 * appended before its contents, and then the container's count and span are written back. Names
 * and strings are stored as views; keep() and own() decide whether a view can point into the
 * document or needs a string held in m_own. The Value readers walk the table by spans, and
 * toNode() rebuilds a JsonNode only when printed text is needed.
 */
#include "core/serializer/jsonindex.h"

#include "core/json/xjsonreader.h"

#include <algorithm>
#include <exception>

bool JsonIndex::read(const QString& text)
{
    m_values.clear();
    m_own.clear();
    // The text's bounds let keep() tell views into the document apart from views into the reader's
    // buffers.
    m_begin = text.constData();
    m_end = m_begin + text.size();
    // A member of a typical document takes a dozen characters or more: one allocation as a rule.
    m_values.reserve(size_t(text.size() / 12) + 8);
    try {
        XJSONReader r(text);
        const XJSONToken first = r.Peek();
        if (first == jstoBeginObject || first == jstoBeginArray) {
            readValue(r, QStringView());
            // A scalar root, or anything after the root, fails the read.
            if (r.Eof())
                return true;
        }
    } catch (const std::exception&) {}
    // Every failure, thrown or not, ends with an empty table, so no half-read values remain.
    m_values.clear();
    m_own.clear();
    return false;
}

void JsonIndex::readValue(XJSONReader& r, QStringView name)
{
    const size_t at = m_values.size();
    Value& v = m_values.emplace_back(); // valid until the next value is added
    v.m_name = name.data();
    v.m_nameSize = quint32(name.size());
    switch (r.Peek()) {
    case jstoBeginObject:
    case jstoBeginArray: {
        const bool object = r.Peek() == jstoBeginObject;
        v.m_kind = object ? Value::Kind::Object : Value::Kind::Array;
        if (object)
            r.ReadBeginObject();
        else
            r.ReadBeginArray();
        quint32 n = 0;
        for (; r.HasNext(); ++n) {
            if (!object) {
                readValue(r, QStringView());
                continue;
            }
            const QStringView raw = r.ReadNameView();
            // Names are short: a plain loop, not the library's search set up for long texts.
            const bool escaped = std::find(raw.begin(), raw.end(), u'\\') != raw.end();
            readValue(r, escaped ? own(xjsonUnescape(raw)) : keep(raw));
        }
        if (object)
            r.ReadEndObject();
        else
            r.ReadEndArray();
        // Written through the index rather than v, because the nested reads appended values and
        // may have moved the table. Example: [1,[2,3]] puts the root at 0, 1 at 1 and the inner
        // array at 2 with span 3; the root then gets size 2 and span 5.
        m_values[at].m_size = n;
        m_values[at].m_span = quint32(m_values.size() - at);
        return;
    }
    case jstoText:
        v.m_kind = Value::Kind::String;
        setText(v, keep(r.ReadStringView()));
        return;
    case jstoNumber:
        v.m_kind = Value::Kind::Number;
        // Integer tokens keep their value in the union, and other numbers keep a copy of their
        // token text.
        if (r.peekedState() == jstInt64) {
            v.m_integer = true;
            v.m_int = r.ReadInt64();
        } else {
            setText(v, own(r.ReadString()));
        }
        return;
    case jstoBoolean:
        v.m_kind = Value::Kind::Boolean;
        v.m_bool = r.ReadBoolean();
        return;
    case jstoNull:
        // A null keeps the default Null kind.
        r.ReadNull();
        return;
    default:
        throw XJSONReader::EExpectedValue();
    }
}

QStringView JsonIndex::keep(QStringView view)
{
    // The reader's views last until its next read; only those into the text itself last longer.
    if (view.isEmpty() || (view.data() >= m_begin && view.data() + view.size() <= m_end))
        return view;
    return own(view.toString());
}

QStringView JsonIndex::own(QString text)
{
    return m_own.emplace_back(std::move(text));
}

void JsonIndex::setText(Value& v, QStringView text)
{
    v.m_text = text.data();
    v.m_size = quint32(text.size());
}

QString JsonIndex::Value::text() const
{
    // An integer has no stored text, so it is printed back from its value.
    return m_integer ? QString::number(m_int) : textView().toString();
}

QString JsonIndex::Value::valueText() const
{
    switch (m_kind) {
    case Kind::Number:
    case Kind::String:
        return text();
    default:
        return escapedText();
    }
}

QString JsonIndex::Value::escapedText() const
{
    switch (m_kind) {
    case Kind::Null:
    case Kind::Boolean:
        return literalText();
    case Kind::Number:
        return text();
    default:
        // Strings, arrays and objects are escaped by building a JsonNode first.
        return toNode().escapedText();
    }
}

const JsonIndex::Value* JsonIndex::Value::member(QStringView name, bool caseSensitive) const
{
    if (m_kind != Kind::Object)
        return nullptr;
    // A linear scan in document order, where the first member whose name matches wins.
    for (const Value& m : items())
        if (JsonNode::sameName(m.name(), name, caseSensitive))
            return &m;
    return nullptr;
}

JsonNode JsonIndex::Value::toNode() const
{
    switch (m_kind) {
    case Kind::Null:
        return JsonNode::null();
    case Kind::Boolean:
        return JsonNode::boolean(m_bool);
    case Kind::Number:
        return JsonNode::rawNumber(text());
    case Kind::String:
        return JsonNode::string(text());
    case Kind::Array:
    case Kind::Object:
        break;
    }
    JsonNode n = m_kind == Kind::Object ? JsonNode::object() : JsonNode::array();
    n.reserve(m_size);
    for (const Value& e : items()) {
        if (m_kind == Kind::Object)
            n.addMember(e.name().toString(), e.toNode());
        else
            n.append(e.toNode());
    }
    return n;
}
