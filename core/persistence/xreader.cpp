/*
 * Reads JSON through an XJSONReader into existing objects, or into new objects of registered
 * classes. Read builds the prefix list in modes 1 and 2. ReadObject then picks a shape by the
 * target's type: value list, object list, dictionary, list or collection, picture, string list, or
 * plain object. A plain object's members pass through ReadProperties, then ReadProperty's
 * selection and hook, then ReadClassProperty or ReadPropInfoValue with ReadScalar. A bad value is
 * logged and skipped with skipRest so the load goes on, while a syntax error propagates.
 */
#include "core/persistence/xreader.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/registry.h"
#include "core/reflection/strings.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {
TLogger& readerLog()
{
    return vyrnFor(QStringLiteral("XReader"));
}

// For these classes, the value is read into the object the property already holds, rather than
// named or replaced.
bool isContainerClass(const ClassInfo* c)
{
    return XPersistence::IsGenericList(c) || XPersistence::IsGenericDictionary(c) || XPersistence::IsList(c) ||
        XPersistence::IsCollection(c) || XPersistence::IsBitmap(c) || XPersistence::IsStrings(c);
}

// Requires even length and only 0-9, a-f or A-F. An empty string passes, so the caller tests for
// empty first.
bool isHexText(const QString& s)
{
    if (s.size() % 2 != 0)
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}
} // namespace

// Components and collection items are made with create(false), and other TPersistent descendants
// with create(true). A class of neither kind, or a create that returns null, raises EXReaderError
// naming the class.
TObject* xreaderCreateInstance(const ClassInfo& c)
{
    TObject* o = nullptr;
    if (XPersistence::IsComponent(&c) || c.inheritsFrom(u"TCollectionItem"))
        o = c.create(false);
    else if (c.inheritsFrom(u"TPersistent"))
        o = c.create(true);
    if (!o)
        throw EXReaderError(QStringLiteral("Type \"%1\" not supported").arg(c.name()));
    return o;
}

XReader::XReader(QIODevice* stream) : FReader(std::make_unique<XJSONReader>(stream))
{}

XReader::XReader(const QString& text) : FReader(std::make_unique<XJSONReader>(text))
{}

XReader::~XReader() = default;

// Only the JSON input changes. The selection, the plain-type note and the member-name cache stay,
// so objects loaded one after another share them.
void XReader::restart(const QString& text)
{
    FReader = std::make_unique<XJSONReader>(text);
}

void XReader::restart(QIODevice* stream)
{
    FReader = std::make_unique<XJSONReader>(stream);
}

// Copied on every load; in mode 0, FExcludeProperties becomes the reader's name exclusions.
void XReader::applySettings(const XPersistenceSettings& s)
{
    RootObject = s.FRootObject;
    IOReference = s.FIOReference;
    ClassTypeVariable = s.ClassTypeVariable;
    OnCustomReadProperty = s.FOnCustomReadProperty;
    m_sel.setExcludeProperties(s.FExcludeProperties);
}

void XReader::Read(TObject* obj)
{
    // Prefix entries are rebuilt from the current lists before each read; only modes 1 and 2 use
    // them.
    if (m_sel.mode() == 1 || m_sel.mode() == 2)
        m_sel.buildWildIncs();
    ReadObject(obj);
}

TObject* XReader::Read(const ClassInfo& cls)
{
    if (m_sel.mode() == 1 || m_sel.mode() == 2)
        m_sel.buildWildIncs();
    return ReadSingleObject(cls);
}

// Expects an object and reads only the array under the member `name`, making one elementClass
// object per non-null entry. Other members are skipped, and a repeated member adds to the same
// result. On any exception, the objects made so far are deleted; on success, the caller owns them.
QList<TObject*> XReader::ReadArray(const QString& name, const ClassInfo& elementClass)
{
    XJSONReader& r = *FReader;
    QList<TObject*> result;
    try {
        r.ReadBeginObject();
        while (r.HasNext()) {
            if (r.ReadName() != name) {
                r.SkipValue();
                continue;
            }
            r.ReadBeginArray();
            while (r.HasNext()) {
                if (r.IsNull())
                    r.ReadNull();
                else
                    result << ReadSingleObject(elementClass);
            }
            r.ReadEndArray();
        }
        r.ReadEndObject();
    } catch (...) {
        qDeleteAll(result);
        throw;
    }
    return result;
}

// ---- values into existing targets ---------------------------------------------------------

void XReader::ReadObject(TObject* target)
{
    XJSONReader& r = *FReader;
    if (!target) {
        r.ReadNull();
        return;
    }
    // What an object is read as depends on its type alone: one that is read as a plain object
    // is not asked again, as the next element of a list is of its type.
    const std::type_info& type = typeid(*target);
    // m_plainType remembers the last dynamic type that ended up as a plain object. The next object
    // of exactly that type, such as the following list element, skips the casts below. Only one
    // type is remembered at a time.
    if (&type == m_plainType) {
        ReadSingleObject(target);
        return;
    }
    const ClassInfo* c = &target->classInfo();
    // A value container is read as values only when its generic list name contains String, Double
    // or Integer. Otherwise it falls through to the object-container tests.
    if (auto* values = dynamic_cast<IValueContainer*>(target); values && XPersistence::IsGenericList(c)) {
        TypeKind kind = TypeKind::Unknown;
        if (XPersistence::IsGenericList(c, u"String"))
            kind = TypeKind::UString;
        else if (XPersistence::IsGenericList(c, u"Double"))
            kind = TypeKind::Float;
        else if (XPersistence::IsGenericList(c, u"Integer"))
            kind = TypeKind::Integer;
        if (kind != TypeKind::Unknown) {
            ReadValueList(*values, kind);
            return;
        }
    }
    if (auto* list = dynamic_cast<IObjectContainer*>(target)) {
        if (XPersistence::IsGenericList(c)) {
            ReadGenericObjectList(*list);
            return;
        }
        if (XPersistence::IsGenericDictionary(c)) {
            ReadDictionary(*list);
            return;
        }
        if (XPersistence::IsList(c) || XPersistence::IsCollection(c)) {
            ReadContainerItems(*list);
            return;
        }
    }
    if (auto* picture = dynamic_cast<IPictureData*>(target); picture && XPersistence::IsBitmap(c)) {
        ReadPicture(*picture);
        return;
    }
    if (dynamic_cast<TStrings*>(target)) {
        ReadStrings(target);
        return;
    }
    m_plainType = &type;
    ReadSingleObject(target);
}

// Containers are filled only once their whole array has been read: a document that fails
// part-way leaves the container as it was.
void XReader::commit(IObjectContainer& list, QList<TObject*>& items, const QStringList& keys)
{
    // The container is cleared only here. keys.value(i) gives an empty key when no keys are
    // passed, as for lists. An item AddObject refuses is logged with both class names and deleted.
    // Clearing items leaves the caller nothing to delete.
    list.Clear();
    for (int i = 0; i < items.size(); ++i) {
        if (!list.AddObject(items[i], keys.value(i))) {
            readerLog().error(QStringLiteral("XReader"),
                              QStringLiteral("%1 does not fit the list of %2")
                                  .arg(items[i]->ClassName(), list.ElementClass().name()));
            delete items[i];
        }
    }
    items.clear();
}

// Nulls are dropped, and kinds other than string and float are read as integers. The list is
// cleared only after the closing bracket, so a failing element leaves it unchanged.
void XReader::ReadValueList(IValueContainer& list, TypeKind kind)
{
    XJSONReader& r = *FReader;
    r.ReadBeginArray();
    QList<TValue> values;
    while (r.HasNext()) {
        if (r.IsNull()) {
            r.ReadNull();
            continue;
        }
        if (kind == TypeKind::UString)
            values << TValue(r.ReadString());
        else if (kind == TypeKind::Float)
            values << TValue(r.ReadDouble());
        else
            values << TValue(r.ReadInteger());
    }
    r.ReadEndArray();
    list.Clear();
    for (const TValue& v : values)
        list.AddValue(v);
}

void XReader::ReadGenericObjectList(IObjectContainer& list)
{
    XJSONReader& r = *FReader;
    const ClassInfo& elementClass = list.ElementClass();
    const QString listName = r.fDeferredName;
    const QString savedFullName = r.fFullName;
    const QString savedObjName = r.fObjName;
    // Element names count only non-null entries. With listName "root.Items", elements become
    // "root.Items.Item1", "root.Items.Item2" and so on; a listName already ending in a dot just
    // gets "Item1". ChopIndex removes these segments again for path checks.
    const QString prefix =
        listName.endsWith(u'.') ? listName + QStringLiteral("Item") : listName + QStringLiteral(".Item");
    QList<TObject*> items;
    try {
        r.ReadBeginArray();
        int counter = 0;
        while (r.HasNext()) {
            if (r.IsNull()) {
                r.ReadNull();
                continue;
            }
            // This is the element name the selection receives as objName while the element's
            // properties are read.
            r.fObjName = prefix + QString::number(++counter);
            items << ReadSingleObject(elementClass);
        }
        r.ReadEndArray();
    } catch (...) {
        qDeleteAll(items);
        r.fObjName = savedObjName;
        r.fFullName = savedFullName;
        throw;
    }
    // An outer list's element name comes back, so the rest of its element keeps its paths.
    r.fObjName = savedObjName;
    r.fFullName = savedFullName;
    commit(list, items);
}

void XReader::ReadDictionary(IObjectContainer& dict)
{
    XJSONReader& r = *FReader;
    const ClassInfo& elementClass = dict.ElementClass();
    const QString savedFullName = r.fFullName;
    QList<TObject*> items;
    QStringList keys;
    try {
        r.ReadBeginArray();
        while (r.HasNext()) {
            if (r.IsNull()) {
                r.ReadNull();
                continue;
            }
            // Each element is an object whose first member name is the key and whose value is the
            // item, as in {"alpha": {...}}. A null value drops its key too, keeping keys and items
            // aligned for commit. Further members are skipped, and an empty element object adds
            // nothing.
            r.ReadBeginObject();
            if (r.HasNext()) {
                // Keys are data, so their escapes are resolved (names of properties never have any).
                const QString key = xjsonUnescape(r.ReadName());
                if (r.IsNull()) {
                    r.ReadNull();
                } else {
                    items << ReadSingleObject(elementClass);
                    keys << key;
                }
            }
            while (r.HasNext()) {
                r.ReadName();
                r.SkipValue();
            }
            r.ReadEndObject();
        }
        r.ReadEndArray();
    } catch (...) {
        qDeleteAll(items);
        r.fFullName = savedFullName;
        throw;
    }
    r.fFullName = savedFullName;
    commit(dict, items, keys);
}

void XReader::ReadContainerItems(IObjectContainer& list)
{
    XJSONReader& r = *FReader;
    const ClassInfo& elementClass = list.ElementClass();
    QList<TObject*> items;
    try {
        r.ReadBeginArray();
        while (r.HasNext()) {
            if (r.IsNull())
                r.ReadNull();
            else
                items << ReadSingleObject(elementClass);
        }
        r.ReadEndArray();
    } catch (...) {
        qDeleteAll(items);
        throw;
    }
    commit(list, items);
}

void XReader::ReadStrings(TObject* strings)
{
    XJSONReader& r = *FReader;
    r.ReadBeginArray();
    QStringList lines;
    while (r.HasNext()) {
        if (r.IsNull())
            r.ReadNull();
        else
            lines << r.ReadString();
    }
    r.ReadEndArray();
    // ReadObject's cast has already shown the target is a TStrings. Its lines are replaced as a
    // whole, with nulls dropped.
    static_cast<TStrings*>(strings)->list = lines;
}

void XReader::ReadPicture(IPictureData& picture)
{
    XJSONReader& r = *FReader;
    // Null or an empty string leaves the picture as it is. Other text must be pairs of hex digits
    // ("FF00" gives two bytes), and data the picture cannot load raises.
    if (r.IsNull()) {
        r.ReadNull();
        return;
    }
    const QString hex = r.ReadString();
    if (hex.isEmpty())
        return;
    if (!isHexText(hex))
        throw EXReaderError("Picture data is not hexadecimal text");
    if (!picture.LoadFromBytes(QByteArray::fromHex(hex.toLatin1())))
        throw EXReaderError("Picture data could not be loaded");
}

// ---- single objects -----------------------------------------------------------------------

QString XReader::ReadClassType(bool required)
{
    XJSONReader& r = *FReader;
    // With no class-type member configured, none is looked for. Otherwise it must be the first
    // member; if another member comes first, or none does, this raises when required and otherwise
    // leaves the reader untouched.
    if (ClassTypeVariable.isEmpty())
        return QString();
    if (!r.HasNext() || r.PeekName() != ClassTypeVariable) {
        if (!required)
            return QString();
        throw EXReaderError(QStringLiteral("\"%1\" property not found in Object descriptor.").arg(ClassTypeVariable));
    }
    r.ReadName();
    return r.ReadString();
}

void XReader::ReadSingleObject(TObject* target)
{
    XJSONReader& r = *FReader;
    r.ReadBeginObject();
    ReadClassType(true);
    ReadProperties(target);
    r.ReadEndObject();
}

TObject* XReader::ReadSingleObject(const ClassInfo& cls)
{
    XJSONReader& r = *FReader;
    r.ReadBeginObject();
    const QString named = ReadClassType(true);
    TObject* obj = nullptr;
    try {
        // The class named in the document is used only when CreateFromClassType is set and a name
        // was read. CreateObject then requires it to descend from cls; otherwise cls itself is
        // made. A creation failure is logged and rethrown.
        obj = CreateFromClassType && !named.isEmpty() ? XPersistence::CreateObject(named, &cls)
                                                      : xreaderCreateInstance(cls);
    } catch (...) {
        readerLog().error(QStringLiteral("ReadSingleObject"), currentExceptionText());
        throw;
    }
    try {
        ReadProperties(obj);
        r.ReadEndObject();
    } catch (...) {
        // The half-read object is deleted on failure; on success, the caller owns it.
        delete obj;
        throw;
    }
    return obj;
}

void XReader::ReadProperties(TObject* obj)
{
    XJSONReader& r = *FReader;
    const ClassInfo& c = obj->classInfo();
    const bool font = XPersistence::IsFont(&c);
    int at = 0;
    while (r.HasNext()) {
        // `at` is the member's position in this object, used by the name cache. A member no
        // property answers to is skipped together with its value.
        const PropInfo* p = propertyOf(c, r.ReadNameView(), at++);
        if (!p) {
            r.SkipValue();
            continue;
        }
        const bool set = ReadProperty(obj, *p);
        // A font's IsFMX member is read only right after a Size that was actually set.
        if (set && font && p->name.compare(QLatin1String("Size"), Qt::CaseInsensitive) == 0)
            ReadFontIsFMX(obj, *p);
    }
}

const PropInfo* XReader::propertyOf(const ClassInfo& c, QStringView name, int at)
{
    // Remembers, for up to 8 classes, which property each of the first 64 member positions named
    // last time, including a null answer for an unknown member. Documents that repeat one member
    // order, such as list elements, hit at every position: a second element with members Name,
    // Size matches slots 0 and 1 without asking the class. A miss overwrites its slot, and names
    // must match exactly.
    constexpr int kRemembered = 64; // members per class; a longer object is looked up beyond
    if (at >= kRemembered)
        return c.property(name);
    auto it =
        std::find_if(m_memberNames.begin(), m_memberNames.end(), [&c](const MemberNames& m) { return m.cls == &c; });
    if (it == m_memberNames.end()) {
        if (m_memberNames.size() >= 8)
            return c.property(name);
        it = m_memberNames.insert(m_memberNames.end(), MemberNames {&c, {}});
    }
    auto& names = it->names;
    const size_t i = size_t(at);
    if (i < names.size() && names[i].first == name)
        return names[i].second;
    const PropInfo* p = c.property(name);
    if (i < names.size())
        names[i] = {name.toString(), p};
    else if (i == names.size())
        names.emplace_back(name.toString(), p);
    return p;
}

// A font's size written in points by a writer that did not mark it as device pixels.
void XReader::ReadFontIsFMX(TObject* font, const PropInfo& size)
{
    XJSONReader& r = *FReader;
    if (!r.HasNext() || r.PeekName() != QLatin1String("IsFMX"))
        return;
    r.ReadName();
    const int depth = r.depth();
    try {
        if (r.IsNull()) {
            r.ReadNull();
            return;
        }
        // Only false converts. The size in points becomes pixels by 96/72: 12 gives 16, and 10
        // gives 13.33, kept as a float for a float property and rounded to 13 otherwise. True or
        // null leaves the size as it is.
        if (!r.ReadBoolean()) {
            const double px = size.get(font).toFloat() * 96.0 / 72.0;
            size.set(font, size.kind() == TypeKind::Float ? TValue(px) : TValue(qint64(std::llround(px))));
        }
    } catch (...) {
        // Except for a syntax error, a failure here is logged and the rest of the IsFMX value
        // skipped; the size already set is kept.
        if (r.malformed())
            throw;
        if (m_sel.logging())
            m_sel.log(QStringLiteral("SET FAIL IsFMX<tkEnumeration> (") + currentExceptionText() +
                      QStringLiteral(")  xreader.readpropinfovalue"));
        skipRest(depth);
    }
}

// ---- properties ---------------------------------------------------------------------------

bool XReader::ReadProperty(TObject* obj, const PropInfo& p)
{
    XJSONReader& r = *FReader;
    const int depth = r.depth();
    const QString savedFullName = r.fFullName;
    const QString savedObjName = r.fObjName;
    try {
        // Mode 0 without name exclusions handles every property, so the selection is not asked.
        const bool everything = m_sel.mode() == 0 && m_sel.ExcludeProperties().isEmpty();
        if (!everything && !m_sel.handles(r.fFullName, r.fObjName, p, obj)) {
            r.SkipValue();
            return false;
        }
        bool canRead = true;
        if (OnCustomReadProperty)
            OnCustomReadProperty(obj, p.name, p.kind(), r, canRead);
        // The hook may have read all, part or none of the value. skipRest back to the starting
        // depth consumes whatever is left in each case.
        if (!canRead) {
            skipRest(depth); // whatever the hook left of the value
            return false;
        }
        if (p.kind() == TypeKind::Class)
            return ReadClassProperty(obj, p);
        return ReadPropInfoValue(obj, p);
    } catch (...) {
        if (r.malformed())
            throw; // no value boundary can be trusted past a syntax error
        if (m_sel.logging())
            m_sel.log(QStringLiteral("FAIL ") + p.name + QStringLiteral(" (") + currentExceptionText() +
                      QStringLiteral(") ") + QStringLiteral(" xreader.readproperty"));
        // Skipping the value and restoring both path names lets the next member start at a member
        // boundary, with the paths it would otherwise have had.
        skipRest(depth);
        r.fFullName = savedFullName;
        r.fObjName = savedObjName;
        return false;
    }
}

bool XReader::ReadClassProperty(TObject* obj, const PropInfo& p)
{
    XJSONReader& r = *FReader;
    TObject* current = p.get(obj).toObject();
    // Containers are told by the object's own class where there is one, as the writer does.
    const ClassInfo* cls = current ? &current->classInfo() : p.propertyClass();
    // Containers are read into the existing object, which must exist. A missing one raises, and
    // ReadProperty logs that and skips the value.
    if (isContainerClass(cls)) {
        if (!current)
            throw EXReaderError(QStringLiteral("No %1 object to read %2 into").arg(p.typeName(), p.name));
        ReadObject(current);
        return true;
    }
    // Assignable means carried as a component name: an unset property, or a component value when
    // components are excluded. The hook has the last word.
    bool assignable = !current || (m_sel.excludeComponents() && XPersistence::IsComponent(&current->classInfo()));
    if (OnCustomIsAssignableProperty)
        OnCustomIsAssignableProperty(obj, p.name, assignable);
    if (assignable) {
        // A reference by component name. Nothing in this library owns components by name, so
        // the name is read and the property keeps its value.
        if (r.IsNull())
            r.ReadNull();
        else
            r.ReadString();
        return false;
    }
    if (!current) {
        r.ReadNull(); // only null fits where there is no object to read into
        return false;
    }
    ReadSingleObject(current);
    return true;
}

bool XReader::ReadPropInfoValue(TObject* obj, const PropInfo& p)
{
    XJSONReader& r = *FReader;
    const int depth = r.depth();
    try {
        if (r.IsNull()) {
            r.ReadNull();
            return false;
        }
        // A property without a getter accepts only null here, and a read-only one has its value
        // skipped; neither is set.
        if (!p.hasGetter()) {
            r.ReadNull();
            return false;
        }
        if (!p.hasSetter()) {
            r.SkipValue();
            return false;
        }
        // Event handlers are read only when ReadEventsByName is set; the text names a method of
        // RootObject's class, bound to RootObject. An unknown name sets an empty MethodRef. A
        // missing RootObject raises, which is logged and skipped below.
        if (p.kind() == TypeKind::Method) {
            if (!ReadEventsByName) {
                r.SkipValue();
                return false;
            }
            const QString name = r.ReadString();
            if (!RootObject)
                throw EXReaderError(QStringLiteral("No root object publishes the method %1").arg(name));
            const MethodInfo* m = RootObject->classInfo().method(name);
            const MethodRef ref = m && m->binder ? m->binder(RootObject) : MethodRef();
            p.set(obj, TValue(ref).withType(p.type));
            return true;
        }
        // An empty value from ReadScalar leaves the property unchanged and reports false.
        const TValue v = ReadScalar(p);
        if (v.isEmpty())
            return false;
        p.set(obj, v);
        return true;
    } catch (...) {
        if (r.malformed())
            throw;
        if (m_sel.logging())
            m_sel.log(QStringLiteral("SET FAIL ") + p.name + u'<' + typeKindName(p.kind()) + u'>' +
                      QStringLiteral(" (") + currentExceptionText() + QStringLiteral(") ") +
                      QStringLiteral(" xreader.readpropinfovalue"));
        skipRest(depth);
        return false;
    }
}

TValue XReader::ReadScalar(const PropInfo& p)
{
    XJSONReader& r = *FReader;
    switch (p.kind()) {
    case TypeKind::Integer: {
        // Colour types are text. "gcNull" reads as 0, and other text goes through HTMLToColorEx
        // ("#FF8000" gives 0xFFFF8000); a bad digit raises.
        if (XPersistence::IsColor(p.typeName())) {
            const QString text = r.ReadString();
            bool ok = true;
            const quint32 c = text == QLatin1String("gcNull") ? 0u : XPersistence::HTMLToColorEx(text, &ok);
            if (!ok)
                throw EXReaderError(QStringLiteral("\"%1\" is not a colour").arg(text));
            return TValue::ordinal(p.type, qint64(c));
        }
        // Cardinal takes 0 through 4294967295; a negative or larger number raises instead of
        // wrapping.
        if (p.typeName() == QLatin1String("Cardinal")) {
            const qint64 v = r.ReadInt64();
            if (v < 0 || v > 0xFFFFFFFFLL)
                throw EXReaderError(QStringLiteral("%1 is out of the range of Cardinal").arg(v));
            return TValue::ordinal(p.type, v);
        }
        return TValue::ordinal(p.type, r.ReadInteger());
    }
    case TypeKind::Enumeration: {
        const EnumInfo* e = p.type ? p.type->enumInfo : nullptr;
        // Boolean enumerations are JSON true or false. Other enumerations are ordinals checked
        // against the value count (0 to 2 for three values), and one without enumeration info
        // always raises.
        if (e && e->isBoolean())
            return TValue::ordinal(p.type, r.ReadBoolean() ? 1 : 0);
        const int v = r.ReadInteger();
        if (!e || v < 0 || v >= e->count())
            throw EXReaderError(QStringLiteral("%1 is not a value of %2").arg(v).arg(p.typeName()));
        return TValue::ordinal(p.type, v);
    }
    case TypeKind::Set: {
        const EnumInfo* e = p.type ? p.type->enumInfo : nullptr;
        const qint64 v = r.ReadInt64();
        const int n = e ? e->count() : 0;
        // A set is a bit mask over its enumeration's values. With 3 values the allowed mask is 7,
        // so 5 passes while 8 or -1 raise. With 64 or more values, every bit is accepted,
        // negatives included.
        const quint64 allowed = n >= 64 ? ~quint64(0) : (quint64(1) << n) - 1;
        if ((v < 0 && n < 64) || (quint64(v) & ~allowed))
            throw EXReaderError(QStringLiteral("%1 is not a value of %2").arg(v).arg(p.typeName()));
        return TValue::ordinal(p.type, v);
    }
    case TypeKind::Float:
        return TValue(r.ReadDouble()).withType(p.type);
    case TypeKind::Int64:
        return TValue::ordinal(p.type, r.ReadInt64());
    case TypeKind::Char:
    case TypeKind::WChar: {
        const QString text = r.ReadString();
        // Only the first UTF-16 unit of the text is kept, and an empty string gives 0.
        return TValue::ordinal(p.type, text.isEmpty() ? 0 : text.at(0).unicode());
    }
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::WString:
    case TypeKind::UString:
        return TValue(r.ReadString()).withType(p.type);
    default:
        r.ReadNull(); // kinds the writer writes as null
        return TValue();
    }
}

void XReader::skipRest(int depth)
{
    XJSONReader& r = *FReader;
    // Consumes nested ends, names and values until the reader is back at the depth where the
    // failed value began. End of input stops early.
    while (r.depth() > depth) {
        switch (r.Peek()) {
        case jstoEndObject:
            r.ReadEndObject();
            break;
        case jstoEndArray:
            r.ReadEndArray();
            break;
        case jstoName:
            r.ReadName();
            break;
        case jstoEOF:
            return;
        default:
            r.SkipValue();
            break;
        }
    }
    // Back at the member: its value is still due when only the name was read, or when the
    // value was peeked and not consumed.
    if (r.topScope() == XJSONScope::DanglingName) {
        r.SkipValue();
        return;
    }
    // A peeked value token not yet consumed is skipped. A peeked end, name or end of input already
    // belongs to what follows.
    switch (r.peekedState()) {
    case jstNone:
    case jstEndObject:
    case jstEndArray:
    case jstDoubleQuotedName:
    case jstEOF:
        break;
    default:
        r.SkipValue();
        break;
    }
}
