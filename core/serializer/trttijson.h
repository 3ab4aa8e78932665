#pragma once
// TRTTIJson: the option-driven serializer's worker, which walks an object's properties.
// Walks an object's properties through the reflection and builds a JSON document from them, or
// fills the object from one. One worker serves one conversion; everything it keeps (objects
// written, path texts) lives in it, not in the process.
#include "core/reflection/object.h"
#include "core/reflection/value.h"
#include "core/serializer/jsonindex.h"
#include "core/serializer/jsonnode.h"
#include "core/serializer/serializeroptions.h"

#include <QHash>
#include <QUuid>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

class JsonSink;
class PropInfo;

// A 128-bit identifier as a record value: written as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct TGUID {
    QUuid uuid;
};
ZR_RECORD(TGUID)

class TRTTIJson : public TObject {
    ZR_OBJECT(TRTTIJson, TObject)
public:
    enum TGenericListType { gtNone, gtList, gtObjectList, gtXList, gtxlistobject, gtxListString };

    explicit TRTTIJson(TSerializeLevel level = TSerializeLevel::slPublishedProperty, bool useEnumNames = true)
        : SerializeLevel(level), UseEnumNames(useEnumNames)
    {}

    TSerializeLevel SerializeLevel;
    bool UseEnumNames;
    bool UseJsonCaseSense = false;
    tSerializeroptions* O = nullptr; // never owned
    QString co;
    // Forgets which objects were written (with Unique on, each is written once); the path
    // each object was first met at is kept.
    void ClearObjDone() { ++m_doneRound; }

    // Writing. Nothing (no value) where the object gives no member.
    std::optional<JsonNode> SerializeObject(const TObject* aObject);
    JsonNode SerializeValue(const TValue& aValue);
    JsonNode SerializeDynArray(const TValue& aValue, int aMaxElements);
    std::optional<JsonNode> SerializeRecord(const TValue& aValue);
    // The same, written into a document or straight into text. WriteObject and WriteRecord
    // write nothing and give false where the Serialize form gives no value.
    bool WriteObject(JsonSink& out, const TObject* aObject);
    void WriteValue(JsonSink& out, const TValue& aValue);
    void WriteDynArray(JsonSink& out, const TValue& aValue, int aMaxElements);
    bool WriteRecord(JsonSink& out, const TValue& aValue);

    static bool IsGenericList(const TObject* aObject);
    static bool IsGenericXArray(const QString& aClassName);
    static TGenericListType GetGenericListType(const TObject* aObject);

    // Reading, from a document or from one read into an index.
    TObject* DeserializeClass(const ClassInfo& aType, const JsonNode* aJson);
    TObject* DeserializeObject(TObject* aObject, const JsonNode* aJson);
    TObject* DeserializeList(TObject* aObject, const QString& aName, const JsonNode* aJson);
    TObject* DeserializeClass(const ClassInfo& aType, const JsonIndex::Value* aJson);
    TObject* DeserializeObject(TObject* aObject, const JsonIndex::Value* aJson);
    const JsonNode* GetJsonPairValueByName(const JsonNode& aJson, const QString& aName) const;
    // The member itself, found by the same rule: its name as the document spells it, and its
    // value (pointing into aJson). Nothing when aJson is no object or has no such member.
    struct JsonPair {
        QString name;
        const JsonNode* value = nullptr;
    };
    std::optional<JsonPair> GetJsonPairByName(const JsonNode& aJson, const QString& aName) const;

    void LogI(const QString& a, const QString& b = QString());
    void LogE(const QString& a, const QString& b = QString());

private:
    struct PropAttrs {
        bool notSerializable = false;
        QString comment;
        QString customName;
    };
    static PropAttrs attributesOf(const PropInfo& p);
    bool takesPart(const TObject* aObject, const PropInfo& p) const;
    bool IsAllowedProperty(const TObject* aObject, const QString& aName) const;
    static bool nameAllowed(bool genericList, const QString& aName);
    // `read` is given the value read, where reading it again would give the same.
    // A plain value that is not an object (`readable`) need not be read to be let through.
    bool xIsAllowed(const TObject* aObject, const QString& aName, const PropInfo& p, const QString& tail,
                    TValue* read = nullptr, bool readable = false);
    void writeList(JsonSink& out, const TObject* aObject);
    void writeFloat(JsonSink& out, const TValue& aValue);
    static void writeVariant(JsonSink& out, const QVariant& v);

    // The reading steps for both kinds of document (N: JsonNode or JsonIndex::Value).
    template<class N> TObject* deserializeClass(const ClassInfo& aType, const N* aJson);
    template<class N> TObject* deserializeObject(TObject* aObject, const N* aJson);
    template<class N> TObject* deserializeList(TObject* aObject, const QString& aName, const N* aJson);
    // The property from its member in the document (nullptr: the document has none).
    template<class N> void DeserializeProperty(TObject* aObject, const PropInfo& p, const N* aMember);
    TValue DeserializeType(TObject* aObject, TypeKind aKind, const TypeInfo* aType, const QString& aValue);
    // A number or a Boolean taken straight from its token where the target is one (no text in
    // between); false where DeserializeType must decide.
    template<class N> bool quickScalar(TypeKind aKind, const TypeInfo* aType, const N& aJson, TValue* aResult);
    template<class N> TValue DeserializeDynArray(const TypeInfo* aType, TObject* aObject, const N& aJsonArray);
    template<class N> TValue DeserializeRecord(const TValue& aRecord, TObject* aObject, const N& aJson);
    template<class N>
    void DeserializeXArray(TObject* Instance, const TValue& aRecord, const PropInfo& p, const QString& aName,
                           const N& aJson);
    // The date kind of a floating-point type (0: no date), kept for the type met last.
    int floatDateKind(const TypeInfo* t);
    // integerFits, with the range of the integer type met last kept.
    bool integerFitsType(const TypeInfo* t, qint64 v);

    // A class's properties in the writing walk (ancestors first, each name once with its most
    // derived declaration) and what the walk asks of each on every object (published, the
    // attributes, the member name and whether that name may be written); worked out once per
    // class and worker.
    struct WalkEntry {
        const PropInfo* prop;
        bool published;
        PropAttrs attrs;
        QString member; // the custom name when there is one
        bool nameAllowed; // IsAllowedProperty of the name the walk checks
        bool isList; // the property named "List"
        bool genericXArray; // a TXArray record, written as its fArray
        // A data member of one of the commonest types, written from the member itself.
        enum class Direct : quint8 { None, Integer, Boolean, Double, Text } direct = Direct::None;
    };
    struct ClassWalk {
        QString className;
        bool genericList = false;
        bool distinctMembers = true; // no two member names alike, not even in case
        std::vector<WalkEntry> entries;
    };
    const ClassWalk& writeWalk(const ClassInfo& cls);
    // The reading walk: own declarations first, then each ancestor's.
    const ClassWalk& readWalk(const ClassInfo& cls);
    ClassWalk makeWalk(const ClassInfo& cls, bool ancestorsFirst) const;
    void writeDirect(JsonSink& out, const TObject* aObject, const WalkEntry& entry);
    // Kept inside WriteObject's loop as it was written there: a call per property costs the
    // writer a few per cent.
    Q_ALWAYS_INLINE void writeMember(JsonSink& out, const TObject* aObject, const WalkEntry& entry, const QString& tail,
                                     const QString& className, const QString*& name);

    // Every object met while writing: the path text (co) it was first met at, and the round
    // of ClearObjDone in which it was last written. One flat table probed linearly, the paths
    // kept once each beside it: a document of many objects costs one look-up per object.
    struct Met {
        const TObject* object = nullptr;
        quint32 path = 0;
        quint32 doneRound = 0; // 0: not written
    };
    // The object's entry, made with the current path when it is new (*made set).
    Met& met(const TObject* aObject, bool* made);
    void reserveMet(size_t more);
    std::vector<Met> m_met;
    size_t m_metCount = 0;
    std::vector<QString> m_paths;
    quint32 m_doneRound = 1;

    // The date kind of the floating-point type met last (most documents have one or two).
    const TypeInfo* m_floatType = nullptr;
    int m_floatDateKind = 0;
    const TypeInfo* m_intType = nullptr;
    qint64 m_intLowest = 0;
    qint64 m_intHighest = 0;

    // Objects being written, outermost first: a reference back to one of them is a cycle.
    std::vector<const TObject*> m_writing;
    // Node-based, so a walk stays where it is while the walk of a nested class is added.
    std::unordered_map<const ClassInfo*, ClassWalk> m_walks, m_readWalks;
};

// Date-times as the serializer writes them: "yyyy-mm-ddThh:nn:ss.zzzZ" of the value as it is
// (no time-zone shift), milliseconds rounded to the nearest; 0 is null. Reading takes that form,
// or one with an offset (converted to UTC) or without a zone; false for anything else.
QString serialDateTimeText(double value);
bool serialDateTimeFromText(const QString& text, double* value);
