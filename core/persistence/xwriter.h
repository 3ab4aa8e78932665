#pragma once
// XWriter: writes an object's published properties as one JSON object, recursively.
// Properties in name order, containers as arrays, nested objects as objects or, where assignable,
// as a component name. Which properties are written is the selection's business (modes 0, 1, 2).
#include "core/json/xjsonwriter.h"
#include "core/persistence/xpersistence.h"

#include <QList>

#include <memory>

class IObjectContainer;

class XWriter {
public:
    explicit XWriter(QIODevice* stream);
    explicit XWriter(QByteArray* target);
    // Destroying the writer hands the JSON text to the stream, unless a write failed.
    ~XWriter();

    XWriter(const XWriter&) = delete;
    XWriter& operator=(const XWriter&) = delete;

    // Writes obj as the root value.
    void Write(TObject* obj);
    // {"name":[object, ...]}
    void WriteArray(const QString& name, const QList<TObject*>& objects);

    // Mode, path lists, check log and the handled paths.
    XPropertySelection& selection() { return m_sel; }
    XJSONWriter& writer() { return *FWriter; }

    // Takes over the per-call settings (root object, exclusions, class-type member, hooks).
    void applySettings(const XPersistenceSettings& s);

    // Hands the text to the stream now; raises when the stream refused it.
    void FlushOrThrow();

    TObject* RootObject = nullptr;
    TObject* IOReference = nullptr;
    QString ClassTypeVariable = QStringLiteral("$type");
    XCustomWritePropertyEvent OnCustomWriteProperty;
    XCustomIsAssignablePropertyEvent OnCustomIsAssignableProperty;
    bool RedactSecrets = false;

private:
    void WriteObject(TObject* o);
    void WriteSingleObject(TObject* o);
    void WriteProperty(TObject* o, const PropInfo& p);
    void WritePropertyValue(TObject* o, const PropInfo& p);
    void WriteEvent(const TValue& v);
    void WriteGenericObjectList(IObjectContainer& list);
    void WriteContainerItems(IObjectContainer& list);

    std::unique_ptr<XJSONWriter> FWriter;
    XPropertySelection m_sel {XPropertySelection::Side::Writer};
    bool m_failed = false;
};
