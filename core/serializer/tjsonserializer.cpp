/*
 * Wraps one TRTTIJson worker with text-level entry points. Most writes stream the object straight
 * into a sink (JsonTextSink or JsonUtf8Sink) without building a document. Indented ObjectToJson is
 * the exception: it builds a document tree so that it can print both the indented result and the
 * compact copy kept in the options' JS. Reads try a JsonIndex first and fall back to a full
 * JsonNode parse, then hand the root to the worker. The worker's options point at the facade's own
 * until setO replaces them.
 */
#include "core/serializer/tjsonserializer.h"

#include "core/reflection/reflect.h"
#include "core/serializer/jsonsink.h"
#include "core/json/xjsonscope.h"

// m_ownOptions is a later member than m_worker and is built after it, so the worker's pointer to
// it is set in the body rather than in the initialiser list.
TJsonSerializer::TJsonSerializer(TSerializeLevel aSerializeLevel, bool aUseEnumNames)
    : m_worker(aSerializeLevel, aUseEnumNames), m_ownOptions(newObject<tSerializeroptions>())
{
    m_worker.O = m_ownOptions.get();
}

TJsonSerializer::~TJsonSerializer() = default;

QString TJsonSerializer::print(const std::optional<JsonNode>& doc, JsonNode::Form form, bool indent) const
{
    // Reached only when there is no document. writeText also routes a refused object here (a null
    // object makes WriteObject return false), so both paths raise the same error.
    if (!doc)
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Object (no JSON value to print)"));
    return doc->printText(form, indent);
}

namespace {
// The token writer's refusals (a graph nested too deep) fail the write as the serializer's own.
template<class F> auto serializerText(F print) -> decltype(print())
{
    try {
        // The writer's error is turned into EJsonSerializeError so that callers catch one type;
        // other exceptions pass unchanged.
        return print();
    } catch (const EXJSONError& e) {
        throw EJsonSerializeError(QString::fromUtf8(e.what()));
    }
}
} // namespace

template<class Sink> auto TJsonSerializer::writeText(const TObject* aObject, JsonNode::Form form, bool indent)
{
    return serializerText([&] {
        Sink out(form, indent);
        // WriteObject returns false for a null object, or for one already written in this round,
        // and print then raises.
        if (!m_worker.WriteObject(out, aObject))
            print(std::nullopt, form, indent);
        return out.text();
    });
}

QString TJsonSerializer::ObjectToJson(const TObject* aObject, bool aIndent)
{
    // Each call here starts a new set of written objects, so an object written by an earlier call
    // is written again.
    m_worker.ClearObjDone();
    if (!aIndent) {
        // Printed once, straight from the objects: the compact text is the options' JS too.
        const QString text = writeText<JsonTextSink>(aObject, JsonNode::Form::Escaped, false);
        if (m_worker.O)
            m_worker.O->JS = text;
        return text;
    }
    const std::optional<JsonNode> doc = m_worker.SerializeObject(aObject);
    // The tree is printed twice: indented for the return value, and compact in the escaped form
    // for JS.
    const QString text = serializerText([&] { return print(doc, JsonNode::Form::Escaped, aIndent); });
    if (m_worker.O)
        m_worker.O->JS = aIndent ? print(doc, JsonNode::Form::Escaped, false) : text;
    return text;
}

std::optional<JsonNode> TJsonSerializer::ObjectToJsonObject(const TObject* aObject)
{
    m_worker.ClearObjDone();
    return m_worker.SerializeObject(aObject);
}

QString TJsonSerializer::ObjectToJsonString(const TObject* aObject, bool aIndent)
{
    return writeText<JsonTextSink>(aObject, JsonNode::Form::Plain, aIndent);
}

QByteArray TJsonSerializer::ObjectToJsonUtf8(const TObject* aObject, bool aIndent)
{
    return writeText<JsonUtf8Sink>(aObject, JsonNode::Form::Plain, aIndent);
}

QString TJsonSerializer::ValueToJson(const TValue& aValue, bool aIndent)
{
    // ValueToJson neither starts a new set of written objects nor touches the options' JS.
    JsonTextSink out(JsonNode::Form::Escaped, aIndent);
    m_worker.WriteValue(out, aValue);
    return out.text();
}

QString TJsonSerializer::ValueToJsonString(const TValue& aValue, bool aIndent)
{
    JsonTextSink out(JsonNode::Form::Plain, aIndent);
    m_worker.WriteValue(out, aValue);
    return out.text();
}

TObject* TJsonSerializer::JsonToObject(const ClassInfo& aType, const QString& aJson)
{
    // The objects are filled from an index of the text; a text the index refuses takes the
    // document's route, which tells a scalar from a fault and accepts what the index does not.
    if (JsonIndex index; index.read(aJson)) {
        // The index path raises for a root that is not an object, while a fallback parse that
        // fails returns nullptr. For example, "[1]" raises and "{" gives nullptr.
        if (!index.root().isObject())
            throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
        return m_worker.DeserializeClass(aType, &index.root());
    }
    JsonNode doc;
    if (!JsonNode::parse(aJson, &doc))
        return nullptr;
    if (!doc.isObject())
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    return m_worker.DeserializeClass(aType, &doc);
}

TObject* TJsonSerializer::JsonToObject(TObject* aObject, const QString& aJson)
{
    if (!aObject)
        throw EJsonDeserializeError(QStringLiteral("Object param cannot be null!"));
    // The index's root goes to the worker unchecked. Only the fallback parse refuses a root that
    // is neither an object nor an array.
    if (JsonIndex index; index.read(aJson))
        return m_worker.DeserializeObject(aObject, &index.root());
    JsonNode doc;
    if (!JsonNode::parse(aJson, &doc) || !(doc.isObject() || doc.isArray()))
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    return m_worker.DeserializeObject(aObject, &doc);
}

TValue TJsonSerializer::JsonToValue(const QString& aJson)
{
    JsonNode doc;
    // No index is used here; the text is always parsed whole, and its root must be an object.
    if (!JsonNode::parse(aJson, &doc) || !doc.isObject())
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    // No record type to fill: the document comes back as its escaped text.
    return TValue(doc.escapedText());
}
