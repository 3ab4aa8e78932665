#pragma once
// TJsonSerializer: the option-driven serializer's facade, objects to JSON text and back.
// Owns one worker and turns objects into JSON text (escaped or plain form, compact or indented) and
// JSON text back into objects.
#include "core/serializer/trttijson.h"

#include <memory>

class TJsonSerializer {
public:
    explicit TJsonSerializer(TSerializeLevel aSerializeLevel = TSerializeLevel::slPublishedProperty,
                             bool aUseEnumNames = true);
    ~TJsonSerializer();
    TJsonSerializer(const TJsonSerializer&) = delete;
    TJsonSerializer& operator=(const TJsonSerializer&) = delete;

    // Escaped form (non-ASCII as \u escapes, "/" as "\/"); clears the set of written objects
    // first and keeps the text in the options' JS. Raises EJsonSerializeError without an object.
    QString ObjectToJson(const TObject* aObject, bool aIndent = false);
    // The document itself; clears the set of written objects first. Nothing without an object.
    std::optional<JsonNode> ObjectToJsonObject(const TObject* aObject);
    // Plain form (UTF-8 as it is); does not clear the set of written objects.
    QString ObjectToJsonString(const TObject* aObject, bool aIndent = false);
    // The same text encoded in UTF-8, written as such (no UTF-16 text in between).
    QByteArray ObjectToJsonUtf8(const TObject* aObject, bool aIndent = false);
    QString ValueToJson(const TValue& aValue, bool aIndent = false);
    QString ValueToJsonString(const TValue& aValue, bool aIndent = false);

    // A new object of the class filled from the text; nullptr for text that does not parse.
    // Raises EJsonDeserializeError ("Not a valid Json") for a value that is not an object.
    TObject* JsonToObject(const ClassInfo& aType, const QString& aJson);
    // Fills aObject; raises EJsonDeserializeError for no object, text that does not parse or
    // is neither an object nor an array, and any failure while filling.
    TObject* JsonToObject(TObject* aObject, const QString& aJson);
    TValue JsonToValue(const QString& aJson);

    tSerializeroptions* O() const { return m_worker.O; }
    void setO(tSerializeroptions* o) { m_worker.O = o; }
    TSerializeLevel SerializeLevel() const { return m_worker.SerializeLevel; }
    void setSerializeLevel(TSerializeLevel l) { m_worker.SerializeLevel = l; }
    bool UseEnumNames() const { return m_worker.UseEnumNames; }
    void setUseEnumNames(bool v) { m_worker.UseEnumNames = v; }
    bool UseJsonCaseSense() const { return m_worker.UseJsonCaseSense; }
    void setUseJsonCaseSense(bool v) { m_worker.UseJsonCaseSense = v; }

    TRTTIJson& worker() { return m_worker; }

private:
    QString print(const std::optional<JsonNode>& doc, JsonNode::Form form, bool indent) const;
    // The object printed as it is walked, without a document in between.
    template<class Sink> auto writeText(const TObject* aObject, JsonNode::Form form, bool indent);

    TRTTIJson m_worker;
    std::unique_ptr<tSerializeroptions> m_ownOptions;
};
