#pragma once
// XReader: fills objects from the JSON that XWriter writes.
// Members matched to published properties without regard to case, containers read back element by
// element, nested objects read in place. Reading is tolerant: a member without a property is
// skipped, and a value that does not fit its property is logged in the check log and skipped while
// the next member is read.
#include "core/json/xjsonreader.h"
#include "core/persistence/xpersistence.h"

#include <QList>

#include <deque>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

class IObjectContainer;
class IPictureData;
class IValueContainer;

// Failures of the engine itself (a missing class-type member, a class that cannot be created).
class EXReaderError : public EXJSONError {
public:
    using EXJSONError::EXJSONError;
};

class XReader {
public:
    explicit XReader(QIODevice* stream); // the whole content from its start, UTF-8
    explicit XReader(const QString& text);
    ~XReader();

    XReader(const XReader&) = delete;
    XReader& operator=(const XReader&) = delete;

    // Reading goes on with another document; the settings and the selection stay.
    void restart(const QString& text);
    void restart(QIODevice* stream);

    // Fills an existing object (or container) from the document's root value.
    void Read(TObject* obj);
    // A new object of `cls` (or, with CreateFromClassType, of the class the document names,
    // which must descend from `cls`). The caller owns it.
    TObject* Read(const ClassInfo& cls);
    // The objects of the array held by the root object's member `name` (compared exactly);
    // other members are skipped. The caller owns them.
    QList<TObject*> ReadArray(const QString& name, const ClassInfo& elementClass);

    // Mode, path lists and check log.
    XPropertySelection& selection() { return m_sel; }
    XJSONReader& reader() { return *FReader; }

    // Takes over the per-call settings (root object, exclusions, class-type member, hooks).
    void applySettings(const XPersistenceSettings& s);

    TObject* RootObject = nullptr;
    TObject* IOReference = nullptr;
    QString ClassTypeVariable = QStringLiteral("$type");
    XCustomReadPropertyEvent OnCustomReadProperty;
    XCustomIsAssignablePropertyEvent OnCustomIsAssignableProperty;

    // Both stay off for text from outside the program: a document must not pick which method
    // an event runs nor which class gets instantiated.
    // Mode 0: event members name a method published by RootObject's class, bound to it.
    bool ReadEventsByName = false;
    // The class-type member's value names the class to create (it must descend from the
    // declared one); off: the member is still required first, and the declared class is made.
    bool CreateFromClassType = false;

private:
    void ReadObject(TObject* target);
    void ReadSingleObject(TObject* target);
    TObject* ReadSingleObject(const ClassInfo& cls);
    QString ReadClassType(bool required);
    void ReadProperties(TObject* obj);
    bool ReadProperty(TObject* obj, const PropInfo& p);
    bool ReadClassProperty(TObject* obj, const PropInfo& p);
    bool ReadPropInfoValue(TObject* obj, const PropInfo& p);
    std::optional<TValue> ReadScalar(const PropInfo& p);
    void ReadFontIsFMX(TObject* font, const PropInfo& size);
    void ReadValueList(IValueContainer& list, TypeKind kind);
    void ReadGenericObjectList(IObjectContainer& list);
    void ReadDictionary(IObjectContainer& dict);
    void ReadContainerItems(IObjectContainer& list);
    void ReadStrings(TObject* strings);
    void ReadPicture(IPictureData& picture);
    static void commit(IObjectContainer& list, QList<TObject*>& items, const QStringList& keys = {});
    // After a failure inside a value: consumes what is left of it, wherever the failure struck,
    // so reading goes on with the next member. `depth` is the reader's depth at the value's member.
    void skipRest(int depth);

    // The property of a member name. Objects of one class written by one writer name their
    // members alike and in one order: a name equal to the one met at the same place in the
    // last object of its class maps to the same property without a case-insensitive look-up.
    const PropInfo* propertyOf(const ClassInfo& c, QStringView name, int at);

    struct MemberNames {
        const ClassInfo* cls = nullptr;
        std::vector<std::pair<QString, const PropInfo*>> names;
    };
    std::deque<MemberNames> m_memberNames; // a few classes at most; never moved
    const std::type_info* m_plainType = nullptr; // the last type read as a plain object

    std::unique_ptr<XJSONReader> FReader;
    XPropertySelection m_sel {XPropertySelection::Side::Reader};
};

// A new instance of a class that a document names: components and collection items are made
// in full, any other persistent class in its bare form (its create() does not run, its
// after-construction step does); anything else raises "Type "…" not supported".
TObject* xreaderCreateInstance(const ClassInfo& c);
