/*
 * Serialises objects to JSON through an XJSONWriter. Each plain object becomes a JSON object that
 * starts with its class name, followed by its published properties in name order. Value lists,
 * object lists, dictionaries, collections, bitmaps and string lists instead take array or string
 * forms. Write and WriteArray are the entry points: they set m_failed on any exception, and the
 * destructor then discards the partial output. For each property, the selection decides whether it
 * is written, using the JSON writer's current full path and object path; the settings it and the
 * hooks use must be applied before writing.
 */
#include "core/persistence/xwriter.h"

#include "core/reflection/objectlist.h"
#include "core/reflection/strings.h"

XWriter::XWriter(QIODevice* stream) : FWriter(std::make_unique<XJSONWriter>(stream))
{}

XWriter::XWriter(QByteArray* target) : FWriter(std::make_unique<XJSONWriter>(target))
{}

XWriter::~XWriter()
{
    // A failed write leaves half a document behind: the target never sees it.
    if (m_failed)
        FWriter->discard();
}

// Copies the per-call settings; OnCustomIsAssignableProperty is not among them and keeps whatever
// was set on the writer directly.
void XWriter::applySettings(const XPersistenceSettings& s)
{
    RootObject = s.FRootObject;
    IOReference = s.FIOReference;
    ClassTypeVariable = s.ClassTypeVariable;
    OnCustomWriteProperty = s.FOnCustomWriteProperty;
    RedactSecrets = s.RedactSecrets;
    m_sel.setExcludeProperties(s.FExcludeProperties);
}

// Turns a failed flush into an EXJSONError, so a document that did not reach its stream is
// reported rather than lost silently.
void XWriter::FlushOrThrow()
{
    if (!FWriter->Flush())
        throw EXJSONError("The JSON text could not be written to its stream");
}

void XWriter::Write(TObject* obj)
{
    try {
        // In modes 1 and 2 the selection's wildcard includes are built once per Write, before any
        // property is checked against them.
        if (m_sel.mode() == 1 || m_sel.mode() == 2)
            m_sel.buildWildIncs();
        WriteObject(obj);
    } catch (...) {
        // Marking the failure before rethrowing makes the destructor discard the half-written
        // document.
        m_failed = true;
        throw;
    }
}

// Wraps the objects as the single member `name` of a root object, the shape ReadArray expects; for
// two objects this gives {"name":[{...},{...}]}, and a null entry becomes null.
void XWriter::WriteArray(const QString& name, const QList<TObject*>& objects)
{
    try {
        FWriter->WriteBeginObject();
        FWriter->WriteName(name);
        FWriter->WriteBeginArray();
        for (TObject* o : objects)
            o ? WriteSingleObject(o) : void(FWriter->WriteNull());
        FWriter->WriteEndArray();
        FWriter->WriteEndObject();
    } catch (...) {
        m_failed = true;
        throw;
    }
}

void XWriter::WriteObject(TObject* o)
{
    if (!o) {
        FWriter->WriteNull();
        return;
    }
    const ClassInfo* c = &o->classInfo();

    // Lists of plain values are recognised by their element type's name; a list of objects
    // whose element class merely contains "String" stays a list of objects.
    if (auto* values = dynamic_cast<IValueContainer*>(o); values && XPersistence::IsGenericList(c)) {
        // Element types other than String, Integer and Double leave kind Unknown, so such a
        // container falls through to the object-container checks below.
        TypeKind kind = TypeKind::Unknown;
        if (XPersistence::IsGenericList(c, u"String"))
            kind = TypeKind::UString;
        else if (XPersistence::IsGenericList(c, u"Integer"))
            kind = TypeKind::Integer;
        else if (XPersistence::IsGenericList(c, u"Double"))
            kind = TypeKind::Float;
        if (kind != TypeKind::Unknown) {
            FWriter->WriteBeginArray();
            for (int i = 0; i < values->Count(); ++i) {
                const TValue v = values->ValueAt(i);
                if (kind == TypeKind::UString)
                    FWriter->WriteString(v.toString());
                else if (kind == TypeKind::Integer)
                    FWriter->WriteInteger(v.toInt64());
                else
                    FWriter->WriteDouble(v.toFloat());
            }
            FWriter->WriteEndArray();
            return;
        }
    }

    if (auto* list = dynamic_cast<IObjectContainer*>(o)) {
        if (XPersistence::IsGenericList(c)) {
            WriteGenericObjectList(*list);
            return;
        }
        // A dictionary becomes an array of one-member objects keyed by entry; keys "a" and "b"
        // give [{"a":{...}},{"b":{...}}].
        if (XPersistence::IsGenericDictionary(c)) {
            FWriter->WriteBeginArray();
            for (int i = 0; i < list->Count(); ++i) {
                FWriter->WriteBeginObject();
                FWriter->WriteName(list->KeyAt(i));
                TObject* item = list->ObjectAt(i);
                item ? WriteSingleObject(item) : void(FWriter->WriteNull());
                FWriter->WriteEndObject();
            }
            FWriter->WriteEndArray();
            return;
        }
        if (XPersistence::IsList(c) || XPersistence::IsCollection(c)) {
            WriteContainerItems(*list);
            return;
        }
    }

    if (auto* picture = dynamic_cast<IPictureData*>(o); picture && XPersistence::IsBitmap(c)) {
        // The bitmap's saved bytes go out as upper-case hex, so bytes 0x0A 0xFF become "0AFF"; an
        // empty picture gives an empty string.
        FWriter->WriteString(picture->IsEmpty() ? QString()
                                                : QString::fromLatin1(picture->SaveToBytes().toHex().toUpper()));
        return;
    }

    if (auto* strings = dynamic_cast<TStrings*>(o)) {
        FWriter->WriteBeginArray();
        for (const QString& s : strings->list)
            FWriter->WriteString(s);
        FWriter->WriteEndArray();
        return;
    }

    WriteSingleObject(o);
}

void XWriter::WriteContainerItems(IObjectContainer& list)
{
    FWriter->WriteBeginArray();
    for (int i = 0; i < list.Count(); ++i) {
        TObject* item = list.ObjectAt(i);
        item ? WriteSingleObject(item) : void(FWriter->WriteNull());
    }
    FWriter->WriteEndArray();
}

void XWriter::WriteGenericObjectList(IObjectContainer& list)
{
    // Each element's object path becomes the member name plus ".Item" and its index, e.g.
    // Lines.Item0, Lines.Item1, so selection paths can address single elements.
    const QString name = FWriter->pendingName();
    const QString savedFullName = FWriter->fFullName;
    const QString savedObjName = FWriter->fObjName;
    FWriter->WriteBeginArray();
    for (int i = 0; i < list.Count(); ++i) {
        FWriter->fObjName = name + QStringLiteral(".Item") + QString::number(i);
        TObject* item = list.ObjectAt(i);
        item ? WriteSingleObject(item) : void(FWriter->WriteNull());
    }
    FWriter->WriteEndArray();
    // An outer list's element name comes back, so the rest of its element keeps its paths.
    FWriter->fObjName = savedObjName;
    FWriter->fFullName = savedFullName;
}

void XWriter::WriteSingleObject(TObject* o)
{
    FWriter->WriteBeginObject();
    // An empty ClassTypeVariable leaves the class-name member out entirely.
    if (!ClassTypeVariable.isEmpty()) {
        FWriter->WriteName(ClassTypeVariable);
        FWriter->WriteString(o->ClassName());
    }
    // Properties are sorted by name, so every object of one class lists its members in the same
    // order.
    for (const PropInfo* p : o->classInfo().properties(PropOrder::ByName))
        WriteProperty(o, *p);
    FWriter->WriteEndObject();
}

void XWriter::WriteProperty(TObject* o, const PropInfo& p)
{
    const bool handled = m_sel.handles(FWriter->fFullName, FWriter->fObjName, p, o);
    // With logOnlyExcluded set, only skipped properties are logged.
    if (m_sel.logging()) {
        if (!handled)
            m_sel.log(QStringLiteral("   Skipped ") + p.name);
        else if (!m_sel.logOnlyExcluded)
            m_sel.log(QStringLiteral("   Writing ") + p.name);
    }
    if (!handled)
        return;

    bool canWrite = true;
    if (OnCustomWriteProperty)
        OnCustomWriteProperty(o, p.name, p.kind(), *FWriter, canWrite);
    if (!canWrite)
        return;

    FWriter->WriteName(p.name);
    // With RedactSecrets on, a secret property keeps its name but its value is replaced by "***".
    if (RedactSecrets && p.isSecret())
        FWriter->WriteString(u"***");
    else
        WritePropertyValue(o, p);

    // After a font's Size, an extra IsFMX member with value true is written.
    if (p.name.compare(QLatin1String("Size"), Qt::CaseInsensitive) == 0 && XPersistence::IsFont(&o->classInfo())) {
        FWriter->WriteName(QStringLiteral("IsFMX"));
        FWriter->WriteBoolean(true);
    }
}

void XWriter::WriteEvent(const TValue& v)
{
    const MethodRef ref = v.toMethod();
    // Unassigned events, or a writer without RootObject, give null; a code that matches no method
    // of RootObject's class gives an empty string.
    if (!ref.assigned() || !RootObject) {
        FWriter->WriteNull();
        return;
    }
    const MethodInfo* m = RootObject->classInfo().methodByCode(ref.code);
    FWriter->WriteString(m ? m->name : QString());
}

void XWriter::WritePropertyValue(TObject* o, const PropInfo& p)
{
    // The name is already written, so null keeps it paired with a value.
    if (!p.hasGetter()) {
        FWriter->WriteNull();
        return;
    }
    const TValue v = p.get(o);
    switch (p.kind()) {
    case TypeKind::Integer:
        if (XPersistence::IsColor(p.typeName())) {
            const auto c = quint32(v.toInt64());
            // A colour of zero is written as "gcNull"; any other value goes through ColorToHTMLEx.
            FWriter->WriteString(c == 0 ? QStringLiteral("gcNull") : XPersistence::ColorToHTMLEx(c));
        } else {
            FWriter->WriteInteger(v.toInt64());
        }
        break;
    case TypeKind::Enumeration:
        // Boolean enumerations are written as true or false, other enumerations as their ordinal.
        if (p.type && p.type->enumInfo && p.type->enumInfo->isBoolean())
            FWriter->WriteBoolean(v.toInt64() != 0);
        else
            FWriter->WriteInteger(v.toInt64());
        break;
    case TypeKind::Set:
    case TypeKind::Int64:
        FWriter->WriteInteger(v.toInt64());
        break;
    case TypeKind::Float:
        FWriter->WriteDouble(v.toFloat());
        break;
    case TypeKind::Char:
    case TypeKind::WChar:
        // The character is stored as a number and written as a one-character string from its low
        // 16 bits, so 65 gives "A".
        FWriter->WriteString(QString(QChar(char16_t(v.toInt64()))));
        break;
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::UString:
        FWriter->WriteString(v.toString());
        break;
    case TypeKind::Method:
        WriteEvent(v);
        break;
    case TypeKind::Class: {
        TObject* value = v.toObject();
        // Assignable values are written by component name, not inline: null, and components when
        // excludeComponents is on. The hook may change this, and anything left unassignable is
        // nested through WriteObject.
        bool assignable = !value || (m_sel.excludeComponents() && XPersistence::IsComponent(&value->classInfo()));
        if (OnCustomIsAssignableProperty)
            OnCustomIsAssignableProperty(o, p.name, assignable);
        if (!assignable)
            WriteObject(value);
        else
            FWriter->WriteString(XPersistence::ComponentName(value));
        break;
    }
    default:
        // Kinds not listed above are written as null.
        FWriter->WriteNull();
        break;
    }
}
