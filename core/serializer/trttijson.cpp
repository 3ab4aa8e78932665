/*
 * Serves as the reflection-driven worker behind the facade. Writing walks each object's class
 * through a cached ClassWalk, which lists the properties ancestors first with names and filters
 * worked out once per class. Members go to a JsonSink, recursing through WriteObject, WriteValue,
 * WriteRecord and WriteDynArray. A hash table of met objects records where each object was first
 * reached and, in Unique mode, the round that wrote it, so such an object is written once per
 * round. O drives exclusions, logging and error placeholders. Dates held as floating-point day
 * counts convert to and from text through serialDateTimeText and serialDateTimeFromText.
 */
#include "core/serializer/trttijson.h"

#include "core/exceptiontext.h"
#include "core/logger.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/valuefit.h"
#include "core/serializer/jsonsink.h"
#include "core/serializer/txliststring.h"

#include <QDate>
#include <QMetaType>

#include <algorithm>
#include <bit>
#include <cmath>

ZR_REGISTER(TRTTIJson, "x.json.serializer")
{}

ZR_RECORD_FIELDS(TGUID)
{}

namespace {
// The number of milliseconds in a day: 24 × 60 × 60 × 1000.
constexpr qint64 kMsPerDay = 86400000;

const QDate& dayZero()
{
    // A day count of 0 is this date. For example, 1.5 is 1899-12-31 at 12:00.
    static const QDate d(1899, 12, 30);
    return d;
}

QString typeNameOf(const TValue& v)
{
    return v.type() ? v.type()->typeName() : QString();
}

// Floating-point types written as date and time texts.
enum class DateKind { None, DateTime, Date, Time };

// The date kind is chosen by type name alone, so any floating-point type named TDateTime, TDate or
// TTime is written as text.
DateKind dateKindOf(const TypeInfo* t)
{
    if (!t)
        return DateKind::None;
    const QString n = t->typeName();
    if (n == QLatin1String("TDateTime"))
        return DateKind::DateTime;
    if (n == QLatin1String("TDate"))
        return DateKind::Date;
    if (n == QLatin1String("TTime"))
        return DateKind::Time;
    return DateKind::None;
}

// Array writers skip these elements: a null object, a dynamic array without elements or without
// array operations, and an empty or zero class reference, pointer or procedure. Every other value
// counts, including 0 and an empty string.
bool isEmptyElement(const TValue& v)
{
    switch (v.kind()) {
    case TypeKind::Class:
        return v.toObject() == nullptr;
    case TypeKind::DynArray: {
        const TypeInfo* t = v.type();
        const std::any* a = v.asAny();
        return !a || !t || !t->arrayOps || t->arrayOps->length(*a) == 0;
    }
    case TypeKind::ClassRef:
    case TypeKind::Pointer:
    case TypeKind::Procedure:
        return v.isEmpty() || (v.isOrdinal() && v.toInt64() == 0);
    default:
        return false;
    }
}
} // namespace

QString serialDateTimeText(double value)
{
    // As the original's time stamp: the whole days are the date, the fraction's magnitude the
    // time of day, rounded to the millisecond (a round-up to midnight moves to the next day).
    double days = std::trunc(value);
    // Example: -1.25 gives days -1 and a fraction magnitude of 0.25, so 06:00 on 1899-12-29. A
    // fraction of 0.9999999 rounds to 86400000 ms and moves to the next day at 00:00:00.000.
    qint64 ms = qint64(std::llround(std::fabs(value - days) * double(kMsPerDay)));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += value < 0 ? -1 : 1;
    }
    const QDate d = dayZero().addDays(qint64(days));
    const int h = int(ms / 3600000), mi = int(ms / 60000 % 60), s = int(ms / 1000 % 60), z = int(ms % 1000);
    // The year is padded to four digits and the Z is always added; no time zone is applied.
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", d.year(), d.month(), d.day(), h, mi, s, z);
}

bool serialDateTimeFromText(const QString& text, double* value)
{
    // yyyy-mm-dd, then optionally Thh:nn[:ss[.fraction]] and Z or +hh:mm / -hh:mm.
    const QString t = text.trimmed();
    // at gives a null QChar past the end, so a separator test simply fails instead of needing its
    // own bounds check.
    auto at = [&](qsizetype i) { return i < t.size() ? t[i] : QChar(); };
    auto digits = [&](qsizetype at, int n, int* out) {
        if (at + n > t.size())
            return false;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            const QChar c = t[at + i];
            // QChar::isDigit accepts digits from other scripts; the ASCII limit keeps the
            // arithmetic on '0' to '9'.
            if (!c.isDigit() || c.unicode() > 127)
                return false;
            v = v * 10 + (c.unicode() - u'0');
        }
        *out = v;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    double frac = 0;
    if (!digits(0, 4, &y) || at(4) != u'-' || !digits(5, 2, &mo) || at(7) != u'-' || !digits(8, 2, &d))
        return false;
    // A date such as 2023-02-30 is invalid and refuses the whole text.
    const QDate date(y, mo, d);
    if (!date.isValid())
        return false;
    qsizetype p = 10;
    int offsetMinutes = 0;
    // The separator may be T, t or a space. A date with nothing after it is accepted and means
    // midnight.
    if (p < t.size() && (t[p] == u'T' || t[p] == u't' || t[p] == u' ')) {
        if (!digits(p + 1, 2, &h) || at(p + 3) != u':' || !digits(p + 4, 2, &mi))
            return false;
        p += 6;
        if (at(p) == u':') {
            if (!digits(p + 1, 2, &s))
                return false;
            p += 3;
            if (at(p) == u'.' || at(p) == u',') {
                qsizetype q = p + 1;
                double scale = 0.1;
                // The fraction takes any number of digits, each a tenth of the one before. For
                // example, ".125" adds 0.125 s; a dot with no digit after it is refused.
                while (q < t.size() && t[q].unicode() >= u'0' && t[q].unicode() <= u'9') {
                    frac += (t[q].unicode() - u'0') * scale;
                    scale /= 10;
                    ++q;
                }
                if (q == p + 1)
                    return false;
                p = q;
            }
        }
        // An hour of 24 is accepted; the day arithmetic below carries it into the next day.
        if (h > 24 || mi > 59 || s > 59)
            return false;
        if (p < t.size()) {
            const QChar z = t[p];
            if (z == u'Z' || z == u'z') {
                ++p;
            } else if (z == u'+' || z == u'-') {
                int oh = 0, om = 0;
                if (!digits(p + 1, 2, &oh))
                    return false;
                qsizetype q = p + 3;
                if (at(q) == u':')
                    ++q;
                // The offset's minutes are optional, so "+02", "+0230" and "+02:30" all parse,
                // with om staying 0 when there are none.
                if (q < t.size() && !digits(q, 2, &om))
                    return false;
                if (q < t.size())
                    q += 2;
                // The offset is subtracted below to reach UTC: 10:00+02:00 is stored as 08:00 of
                // the same day.
                offsetMinutes = (oh * 60 + om) * (z == u'-' ? -1 : 1);
                p = q;
            }
        }
    }
    if (p != t.size())
        return false;
    const double dayCount = double(dayZero().daysTo(date));
    const double time = (h * 3600.0 + mi * 60.0 + s + frac) / 86400.0 - offsetMinutes / 1440.0;
    // Dates before day zero keep the time as a positive fraction below the day, as written; the
    // day is the one the offset moved the time to (an offset or 24:00 may cross midnight).
    const double wall = dayCount + time;
    // Example: 1899-12-29T06:00 gives dayCount -1 and time 0.25, so wall is -0.75 and day is -1.
    // The value is then -1 - 0.25 = -1.25, which serialDateTimeText turns back into the same text.
    const double day = std::floor(wall);
    *value = day < 0 ? day - (wall - day) : wall;
    return true;
}

// ---- names and filters ----------------------------------------------------------------------

bool TRTTIJson::IsGenericList(const TObject* aObject)
{
    // Decided by class-name prefix only, not by inheritance.
    if (!aObject)
        return false;
    const QString n = aObject->ClassName();
    return n.startsWith(QLatin1String("TObjectList")) || n.startsWith(QLatin1String("TList")) ||
        n.startsWith(QLatin1String("TXList"));
}

bool TRTTIJson::IsGenericXArray(const QString& aClassName)
{
    return aClassName.startsWith(QLatin1String("TXArray"));
}

TRTTIJson::TGenericListType TRTTIJson::GetGenericListType(const TObject* aObject)
{
    if (!aObject)
        return gtNone;
    const QString n = aObject->ClassName();
    // TXListObject and TXListString must be tested before the broader TXList prefix, which would
    // otherwise match them.
    if (n.startsWith(QLatin1String("TObjectList")))
        return gtObjectList;
    if (n.startsWith(QLatin1String("TXListObject")))
        return gtxlistobject;
    if (n.startsWith(QLatin1String("TXListString")))
        return gtxListString;
    if (n.startsWith(QLatin1String("TXList")))
        return gtXList;
    if (n.startsWith(QLatin1String("TList")))
        return gtList;
    return gtNone;
}

int TRTTIJson::floatDateKind(const TypeInfo* t)
{
    // Caches one entry, the last float type, so values of the same type in a row skip the name
    // comparisons in dateKindOf.
    if (t != m_floatType) {
        m_floatType = t;
        m_floatDateKind = int(dateKindOf(t));
    }
    return m_floatDateKind;
}

void TRTTIJson::LogI(const QString& a, const QString& b)
{
    if (O && O->LogInfo)
        O->Log << (b.isEmpty() ? a : a + QStringLiteral(":  ") + b);
}

void TRTTIJson::LogE(const QString& a, const QString& b)
{
    if (O && O->LogErrors)
        O->Log << QStringLiteral("***ERROR*** ") + (b.isEmpty() ? a : a + QStringLiteral(":  ") + b);
}

TRTTIJson::PropAttrs TRTTIJson::attributesOf(const PropInfo& p)
{
    PropAttrs a;
    // The marker prefixes are the attribute texts built with an empty argument; whatever follows a
    // matching prefix is the attribute's value.
    static const QString comment = serialattr::comment(QString());
    static const QString custom = serialattr::customName(QString());
    for (const QString& at : p.attributes) {
        if (at == serialattr::notSerializable())
            a.notSerializable = true;
        else if (at.startsWith(comment))
            a.comment = at.mid(comment.size());
        else if (at.startsWith(custom))
            a.customName = at.mid(custom.size());
    }
    // A property that is not stored is never written, whatever its attributes say.
    if (!p.isStored())
        a.notSerializable = true;
    return a;
}

bool TRTTIJson::takesPart(const TObject* aObject, const PropInfo& p) const
{
    // At the public level, any non-class property and any property of a public class type takes
    // part. Otherwise only published properties take part, plus one named exactly "List".
    if (SerializeLevel == TSerializeLevel::slPublicProperty) {
        const ClassInfo* c = p.propertyClass();
        return !c || c->isPublicType();
    }
    return aObject->classInfo().isPublishedProperty(p.name) || p.name == QLatin1String("List");
}

bool TRTTIJson::nameAllowed(bool genericList, const QString& aName)
{
    // Compared case-insensitively. A generic list leaves out its own bookkeeping names; any other
    // object leaves out only refcount.
    if (genericList)
        return aName.compare(QLatin1String("capacity"), Qt::CaseInsensitive) != 0 &&
            aName.compare(QLatin1String("count"), Qt::CaseInsensitive) != 0 &&
            aName.compare(QLatin1String("ownsobjects"), Qt::CaseInsensitive) != 0;
    return aName.compare(QLatin1String("refcount"), Qt::CaseInsensitive) != 0;
}

bool TRTTIJson::IsAllowedProperty(const TObject* aObject, const QString& aName) const
{
    return nameAllowed(IsGenericList(aObject), aName);
}

bool TRTTIJson::xIsAllowed(const TObject* aObject, const QString& aName, const PropInfo& p, const QString& tail,
                           TValue* read, bool readable)
{
    try {
        if (O && O->LogInfo) { // the lines are only made when they are kept
            LogI(QStringLiteral("**** Checking: ") + aName);
            LogI(QStringLiteral("**** CurTail: ") + tail + u'.' + aName);
        }
        // Method and interface properties are refused before any getter runs.
        if (p.kind() == TypeKind::Method || p.kind() == TypeKind::Interface)
            return false;
        if (O && O->ExProps.contains(aName))
            return false;
        // Read here and again when written: a getter that fails here leaves the member out. A data
        // member gives the same value twice, so its value is kept for the writing.
        if (readable)
            return true;
        TValue v = p.get(aObject);
        // Only values of class or unknown kind are checked against ExClasses, and only by the
        // exact class name of the object held, not by its ancestors.
        if (v.kind() == TypeKind::Class || v.kind() == TypeKind::Unknown)
            if (const TObject* o = v.toObject(); o && O && O->ExClasses.contains(o->ClassName()))
                return false;
        // A plain data member's value is moved out so that writeMember skips a second read; a
        // getter-backed property is read again there.
        if (read && p.plainMember)
            *read = std::move(v);
        return true;
    } catch (...) {
        // Any failure here, including one in a getter, leaves the member out with only this log
        // line.
        LogE(QStringLiteral("xIsAllowed ERROR ") + aName + u' ' + currentExceptionText());
        return false;
    }
}

// ---- writing --------------------------------------------------------------------------------

TRTTIJson::ClassWalk TRTTIJson::makeWalk(const ClassInfo& cls, bool ancestorsFirst) const
{
    std::vector<const ClassInfo*> chain;
    // The chain runs from cls up to its root. writeWalk asks for ancestors first, so inherited
    // members open the object; with ancestorsFirst false the most derived class comes first.
    for (const ClassInfo* c = &cls; c; c = c->parent())
        chain.push_back(c);
    if (ancestorsFirst)
        std::reverse(chain.begin(), chain.end());
    ClassWalk walk;
    walk.className = cls.name();
    walk.genericList = walk.className.startsWith(QLatin1String("TObjectList")) ||
        walk.className.startsWith(QLatin1String("TList")) || walk.className.startsWith(QLatin1String("TXList"));
    // A redeclared name once, at its first place, with the most derived declaration.
    QSet<QString> seen;
    for (const ClassInfo* c : chain)
        for (const PropInfo& own : c->ownProperties()) {
            const QString key = own.name.toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            // The name is looked up again from cls, so a redeclared property uses the most derived
            // declaration even though it sits at the ancestor's place.
            const PropInfo* pp = cls.property(own.name, true);
            WalkEntry e {pp ? pp : &own, cls.isPublishedProperty(own.name), {}, {}, false, false, false};
            e.isList = e.prop->name == QLatin1String("List");
            e.genericXArray = e.prop->type && IsGenericXArray(e.prop->type->typeName());
            e.attrs = attributesOf(*e.prop);
            e.member = e.attrs.customName.isEmpty() ? e.prop->name : e.attrs.customName;
            // Writing checks the member's name, reading the property's.
            e.nameAllowed = nameAllowed(walk.genericList, ancestorsFirst ? e.member : e.prop->name);
            // Only plain fields of exactly int, bool, double or QString take the direct path. Any
            // other type, or a getter-backed property, goes through a TValue.
            if (e.prop->field && e.prop->type) {
                const TypeInfo* t = e.prop->type;
                e.direct = t == ReflectTraits<int>::type() ? WalkEntry::Direct::Integer
                    : t == ReflectTraits<bool>::type()     ? WalkEntry::Direct::Boolean
                    : t == ReflectTraits<double>::type()   ? WalkEntry::Direct::Double
                    : t == ReflectTraits<QString>::type()  ? WalkEntry::Direct::Text
                                                           : WalkEntry::Direct::None;
            }
            walk.entries.push_back(std::move(e));
        }
    // Compares every pair of members by JsonNode::sameName; distinctMembers becomes false at the
    // first clash and the loops stop there.
    for (size_t i = 0; i < walk.entries.size() && walk.distinctMembers; ++i)
        for (size_t j = 0; j < i && walk.distinctMembers; ++j)
            walk.distinctMembers = !JsonNode::sameName(walk.entries[i].member, walk.entries[j].member, false);
    return walk;
}

const TRTTIJson::ClassWalk& TRTTIJson::writeWalk(const ClassInfo& cls)
{
    // One walk per class for the lifetime of the worker, keyed by the class record's address. Only
    // the writing walk is cached here.
    auto it = m_walks.find(&cls);
    if (it != m_walks.end())
        return it->second;
    return m_walks.emplace(&cls, makeWalk(cls, true)).first->second;
}

namespace {
// The object's home slot in a table of `size` slots (a power of two). The objects of one memory
// page take a run of slots in the order of their addresses, so a list written element after
// element is looked up in neighbouring memory rather than one cache miss per element; where a
// page's run starts is the top bits of a multiplicative hash of the page, so that the runs of
// pages made one after the other scatter over the table instead of piling up.
size_t metSlot(const TObject* o, size_t size)
{
    const quint64 a = quint64(quintptr(o));
    // size must be a power of two; countr_zero(size) is then its log2. For 1024 slots, the top 10
    // bits of the hashed 4 KiB page number pick where the page's run starts.
    const quint64 run = ((a >> 12) * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(size));
    // Address bits 4 to 11 add 0 to 255, so objects 16 bytes apart in one page land in
    // neighbouring slots.
    return size_t(run + ((a >> 4) & 255)) & (size - 1);
}
} // namespace

void TRTTIJson::reserveMet(size_t more)
{
    size_t size = qMax<size_t>(64, m_met.size());
    // The table is kept at most half full. For example, with 64 slots and 32 entries, adding one
    // gives 66 > 64 and doubles the table to 128; the table never shrinks.
    while ((m_metCount + more) * 2 > size)
        size *= 2;
    if (size == m_met.size())
        return;
    // Every entry is placed again with linear probing, because its home slot depends on the
    // table's size.
    std::vector<Met> old(size);
    old.swap(m_met);
    const size_t mask = size - 1;
    for (const Met& e : old) {
        if (!e.object)
            continue;
        size_t i = metSlot(e.object, size);
        while (m_met[i].object)
            i = (i + 1) & mask;
        m_met[i] = e;
    }
}

TRTTIJson::Met& TRTTIJson::met(const TObject* aObject, bool* made)
{
    reserveMet(1);
    const size_t mask = m_met.size() - 1;
    size_t i = metSlot(aObject, m_met.size());
    // Linear probing stops at the object or at an empty slot; the half-load rule means an empty
    // slot always exists.
    while (m_met[i].object && m_met[i].object != aObject)
        i = (i + 1) & mask;
    Met& e = m_met[i];
    *made = !e.object;
    if (*made) {
        e.object = aObject;
        // Each entry stores an index into m_paths instead of its own copy of the path. Only the
        // last stored path is compared, so the same path can appear more than once in m_paths.
        if (m_paths.empty() || m_paths.back() != co)
            m_paths.push_back(co);
        e.path = quint32(m_paths.size() - 1);
        ++m_metCount;
    }
    return e;
}

void TRTTIJson::writeList(JsonSink& out, const TObject* aObject)
{
    out.beginArray();
    // The last element reached, for the error message; -1 when the failure comes before any
    // element.
    int index = -1;
    try {
        if (auto* objects = dynamic_cast<const IObjectContainer*>(aObject)) {
            // Room for the elements in the per-call records up front, not by rehashing as they come.
            reserveMet(size_t(objects->Count()));
            const size_t start = out.mark().length;
            bool estimated = false;
            for (int i = 0; i < objects->Count(); ++i) {
                const TObject* item = objects->ObjectAt(i);
                if (!item)
                    continue; // an entry without an object is left out
                index = i;
                // An element that WriteObject refuses, such as one already written in this round,
                // becomes null and keeps its place.
                if (!WriteObject(out, item))
                    out.null();
                if (!estimated) {
                    // The first element's size times the rest, with an eighth to spare: a text
                    // sink then makes its room once instead of growing through the list.
                    estimated = true;
                    const size_t first = out.mark().length - start;
                    // Example: a first element of 200 characters at index 0 in a list of 101
                    // reserves 200 × 100 × 9 / 8 = 22500 more.
                    out.reserve(first * size_t(objects->Count() - i - 1) * 9 / 8);
                }
            }
        } else if (auto* values = dynamic_cast<const IValueContainer*>(aObject)) {
            for (int i = 0; i < values->Count(); ++i) {
                const TValue v = values->ValueAt(i);
                if (isEmptyElement(v))
                    continue;
                index = i;
                WriteValue(out, v);
            }
        }
    } catch (...) {
        const QString m = currentExceptionText();
        throw EJsonSerializeError(index < 0 ? QStringLiteral("Serialize Error -> Array (%1)").arg(m)
                                            : QStringLiteral("Serialize Error -> Array[%1] (%2)").arg(index).arg(m));
    }
    out.end();
}

std::optional<JsonNode> TRTTIJson::SerializeObject(const TObject* aObject)
{
    JsonTreeSink tree;
    WriteObject(tree, aObject);
    return tree.take();
}

bool TRTTIJson::WriteObject(JsonSink& out, const TObject* aObject)
{
    if (!aObject)
        return false;
    bool made = false;
    Met& entry = met(aObject, &made);
    // Seeing an object again sets co back to the path where it was first met, so log lines name
    // its first route.
    if (!made)
        co = m_paths[entry.path];
    // Where this object was met, for the lines of the log only.
    const QString tail = O && O->LogInfo ? co : QString();
    // Without options, the unique mode applies.
    const bool unique = !O || O->Unique;
    // In unique mode a second write of the same object within one round returns false; callers
    // then write null or roll back the member.
    if (unique) {
        if (entry.doneRound == m_doneRound) {
            LogI(QString(125, u'A'));
            return false;
        }
        entry.doneRound = m_doneRound;
    } else if (std::find(m_writing.cbegin(), m_writing.cend(), aObject) != m_writing.cend()) {
        // A reference back to an object being written: once is enough.
        out.null();
        return true;
    }
    // In non-unique mode only a reference back into the chain being written is cut; an object
    // reached through two separate branches is written in full both times. Guard pops m_writing on
    // every exit, including an exception, so the stack always matches the nesting.
    struct Guard {
        std::vector<const TObject*>& stack;
        ~Guard() { stack.pop_back(); }
    } guard {m_writing};
    m_writing.push_back(aObject);

    const ClassWalk& walk = writeWalk(aObject->classInfo());
    const QString& className = walk.className;
    if (O && O->LogInfo)
        LogI(QStringLiteral("***** Object **** ") + className);
    // A generic list is written as a JSON array of its elements instead of as an object of its
    // properties.
    if (walk.genericList) {
        writeList(out, aObject);
        return true;
    }

    out.beginObject(walk.entries.size());
    // The name in hand, for the messages; pointed at, not copied, for every property.
    static const QString none;
    const QString* name = &none;
    try {
        for (const WalkEntry& entry : walk.entries) {
            writeMember(out, aObject, entry, tail, className, name);
            name = &none;
        }
    } catch (...) {
        const QString m = currentExceptionText();
        const QString& member = *name;
        throw EJsonSerializeError(
            member.isEmpty() ? QStringLiteral("Serialize Error -> Object (%1)").arg(m)
                             : QStringLiteral("Serialize Error -> Object property: \"%1\" (%2)").arg(member, m));
    }
    out.end();
    return true;
}

// One property of an object as its member: nothing when it takes no part, is not to be written
// or is refused. A value that fails is taken back (a comment stays), logged, and written as
// "Serial error" where errors are asked for. `name` follows the property in hand, for the
// message of a failure that escapes.
void TRTTIJson::writeMember(JsonSink& out, const TObject* aObject, const WalkEntry& entry, const QString& tail,
                            const QString& className, const QString*& name)
{
    const PropInfo& p = *entry.prop;
    // name starts on the property's own name and moves to the member's name once the member is
    // chosen, so an error message names what was in hand.
    name = &p.name;
    // What this property wrote is taken back when its value fails; a comment stays.
    JsonSink::Mark kept = out.mark();
    // kept is marked before anything is written, so a rollback also removes the member's name.
    // announce moves the mark past a comment so that the comment survives.
    try {
        if (!p.hasGetter())
            return;
        const PropAttrs& attrs = entry.attrs;
        name = &entry.member;
        const QString& member = entry.member;
        if (SerializeLevel == TSerializeLevel::slPublicProperty ? !takesPart(aObject, p)
                                                                : !(entry.published || entry.isList))
            return;
        // co grows by one member name for each published class-typed property along the way, for
        // example "Owner.Font".
        if (entry.published && p.kind() == TypeKind::Class)
            co = co.isEmpty() ? member : co + u'.' + member;
        if (!entry.nameAllowed || attrs.notSerializable)
            return;
        const auto announce = [&] {
            if (!attrs.comment.isNull()) {
                out.name(QStringLiteral("#Comment#->") + member);
                out.string(attrs.comment);
                kept = out.mark();
            }
            if (O && O->LogInfo)
                LogI(QStringLiteral("Writing: ") + member);
        };
        if (entry.direct != WalkEntry::Direct::None) {
            // With readable true, xIsAllowed checks only the property's kind and ExProps; no
            // getter runs and ExClasses does not apply to direct fields.
            if (!xIsAllowed(aObject, member, p, tail, nullptr, true))
                return;
            announce();
            out.name(member);
            writeDirect(out, aObject, entry);
            return;
        }
        // Only here: a TValue is large to clear for every member.
        TValue read;
        if (!xIsAllowed(aObject, member, p, tail, &read))
            return;
        announce();
        // The property's declared type is attached, so writeFloat and the enumeration names see it
        // rather than the value's own type.
        const TValue v = (p.plainMember ? std::move(read) : p.get(aObject)).withType(p.type);
        out.name(member);
        // An empty value goes to WriteObject as a null object, which returns false, so the
        // member's name is taken back and no member is written. A repeated object in unique mode
        // is taken back the same way. A TXArray-typed property writes only the value of its fArray
        // record field.
        bool written = true;
        // An empty value (no object, an array without elements) gives no member.
        if (v.kind() == TypeKind::Class || v.isEmpty() || isEmptyElement(v))
            written = WriteObject(out, v.toObject());
        else if (entry.genericXArray)
            WriteValue(out,
                       v.type()->recordInfo && v.type()->recordInfo->field(u"fArray") && v.asAny()
                           ? v.type()->recordInfo->field(u"fArray")->get(*v.asAny())
                           : TValue());
        else
            WriteValue(out, v);
        if (!written)
            out.rollback(kept);
    } catch (...) {
        // Whatever the member had written is removed; a comment written before it stays. With
        // IncErrors, the member is written again with the text "Serial error".
        out.rollback(kept);
        const QString m = currentExceptionText();
        const QString& member = *name;
        LogE(className, member);
        // A save that drops a member must not look clean.
        vyrn().error(QStringLiteral("Serialize ") + className + u'.' + member, m);
        if (O && O->IncErrors) {
            out.name(member);
            out.string(QStringLiteral("Serial error"));
        }
    }
}

void TRTTIJson::writeDirect(JsonSink& out, const TObject* aObject, const WalkEntry& entry)
{
    // As WriteValue writes these types, without a TValue in between.
    const void* at = entry.prop->field(aObject);
    // entry.direct is set only for properties with a field, so the field address is always
    // available here.
    switch (entry.direct) {
    case WalkEntry::Direct::Integer:
        out.integer(*static_cast<const int*>(at));
        return;
    case WalkEntry::Direct::Boolean:
        out.boolean(*static_cast<const bool*>(at));
        return;
    case WalkEntry::Direct::Double:
        out.number(*static_cast<const double*>(at));
        return;
    case WalkEntry::Direct::Text:
        out.string(*static_cast<const QString*>(at));
        return;
    case WalkEntry::Direct::None:
        break;
    }
}

JsonNode TRTTIJson::SerializeValue(const TValue& aValue)
{
    JsonTreeSink tree;
    WriteValue(tree, aValue);
    return tree.take().value_or(JsonNode::null());
}

void TRTTIJson::WriteValue(JsonSink& out, const TValue& aValue)
{
    const TypeInfo* t = aValue.type();
    switch (aValue.kind()) {
    case TypeKind::Integer:
    case TypeKind::Int64:
        out.integer(aValue.toInt64());
        return;
    case TypeKind::Char:
    case TypeKind::WChar:
        // A character is written as one UTF-16 unit; the char16_t cast keeps only the low 16 bits
        // of a larger value.
        out.string(QString(QChar(char16_t(aValue.toInt64()))));
        return;
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::WString:
    case TypeKind::UString:
        if (const QString* text = aValue.asString())
            out.string(*text); // most texts: no copy to count up and down
        else
            out.string(aValue.toString());
        return;
    case TypeKind::Enumeration: {
        // An enumeration without enum info, or a boolean one, is written as true or false by
        // whether it is non-zero.
        if (!t || !t->enumInfo || t->enumInfo->isBoolean()) {
            out.boolean(aValue.toInt64() != 0);
            return;
        }
        const QString name = t->enumInfo->nameOf(aValue.toInt64());
        // A value with no name, such as one out of range, falls back to its number even with
        // UseEnumNames on.
        if (UseEnumNames && !name.isEmpty())
            out.string(name);
        else
            out.integer(aValue.toInt64());
        return;
    }
    case TypeKind::Float:
        writeFloat(out, aValue);
        return;
    case TypeKind::Set:
        // A set is written as text through setToString; without enum info it is "[]".
        out.string(t && t->enumInfo ? setToString(*t->enumInfo, quint64(aValue.toInt64()), true)
                                    : QStringLiteral("[]"));
        return;
    case TypeKind::Class:
        if (!WriteObject(out, aValue.toObject()))
            out.null();
        return;
    case TypeKind::Variant:
        writeVariant(out, aValue.toVariant());
        return;
    case TypeKind::Record:
        if (!WriteRecord(out, aValue))
            out.null();
        return;
    case TypeKind::DynArray:
        WriteDynArray(out, aValue, -1);
        return;
    case TypeKind::Array:
        // A static array raises, which fails the member in writeMember or the element in an array
        // writer.
        throw EJsonSerializeError(QStringLiteral("Not supported data type \"%1\"").arg(typeNameOf(aValue)));
    case TypeKind::Unknown:
    case TypeKind::Method:
    case TypeKind::Interface:
    case TypeKind::ClassRef:
    case TypeKind::Pointer:
    case TypeKind::Procedure:
        break;
    }
    // Unknown, method, interface, class reference, pointer and procedure values are written as
    // null.
    out.null();
}

// A floating-point value: a date, a time or a date and time as text when its type is one, else
// the number.
void TRTTIJson::writeFloat(JsonSink& out, const TValue& aValue)
{
    const TypeInfo* t = aValue.type();
    const double d = aValue.toFloat();
    // Refreshes the cached kind for t; m_floatDateKind is read twice below.
    floatDateKind(t);
    // A date's text that would not read back: the member is refused rather than written
    // unreadable.
    if (const DateKind kind = DateKind(m_floatDateKind); kind == DateKind::DateTime || kind == DateKind::Date)
        if (QString why; !fitsType(t, aValue, &why))
            throw EJsonSerializeError(why);
    switch (DateKind(m_floatDateKind)) {
    case DateKind::DateTime:
        // A zero date and time means no date and is written as null. TTime has no such case, so 0
        // gives "00:00:00.000".
        if (d == 0)
            out.null();
        else
            out.string(serialDateTimeText(d));
        return;
    // Only the whole days are used, and the first 10 characters "yyyy-mm-dd" are written.
    case DateKind::Date:
        if (d == 0)
            out.null();
        else
            out.string(serialDateTimeText(std::trunc(d)).left(10));
        return;
    case DateKind::Time:
        // Only the fraction is used, and "hh:nn:ss.zzz" is taken from it. A negative value gives
        // the time of its fraction's magnitude.
        out.string(serialDateTimeText(d - std::trunc(d)).mid(11, 12));
        return;
    case DateKind::None:
        break;
    }
    out.number(d);
}

// A variant by its own type: texts and unknowns as text, integers as 32-bit integers, doubles as
// numbers, anything else null.
void TRTTIJson::writeVariant(JsonSink& out, const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::QString:
        out.string(v.toString());
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // 64-bit and unsigned integers are cut to 32 bits; 2^32 + 5 is written as 5.
        out.integer(qint32(v.toLongLong()));
        return;
    case QMetaType::Double:
        out.number(v.toDouble());
        return;
    default:
        out.null();
        return;
    }
}

JsonNode TRTTIJson::SerializeDynArray(const TValue& aValue, int aMaxElements)
{
    JsonTreeSink tree;
    WriteDynArray(tree, aValue, aMaxElements);
    // The tree gives an empty array when the sink produced nothing.
    return tree.take().value_or(JsonNode::array());
}

void TRTTIJson::WriteDynArray(JsonSink& out, const TValue& aValue, int aMaxElements)
{
    out.beginArray();
    const TypeInfo* t = aValue.type();
    const std::any* a = aValue.asAny();
    if (!t || !t->arrayOps || !a) {
        out.end();
        return;
    }
    const int length = t->arrayOps->length(*a);
    // -1 means all elements; otherwise at most that many. For example, 3 of 10 writes the first
    // three, less any empty ones skipped.
    const int count = aMaxElements == -1 ? length : qMin(aMaxElements, length);
    int reached = -1;
    try {
        for (int i = 0; i < count; ++i) {
            // The element type is attached so that dates and enumeration names inside arrays are
            // written by their declared type.
            const TValue e = t->arrayOps->get(*a, i).withType(t->element);
            if (isEmptyElement(e))
                continue;
            reached = i;
            WriteValue(out, e);
        }
    } catch (...) {
        const QString m = currentExceptionText();
        throw EJsonSerializeError(reached < 0
                                      ? QStringLiteral("Serialize Error -> Array (%1)").arg(m)
                                      : QStringLiteral("Serialize Error -> Array[%1] (%2)").arg(reached).arg(m));
    }
    out.end();
}

std::optional<JsonNode> TRTTIJson::SerializeRecord(const TValue& aValue)
{
    JsonTreeSink tree;
    WriteRecord(tree, aValue);
    return tree.take();
}

bool TRTTIJson::WriteRecord(JsonSink& out, const TValue& aValue)
{
    const TypeInfo* t = aValue.type();
    const QString typeName = typeNameOf(aValue);
    QString field;
    try {
        if (O && O->LogInfo)
            LogI(QStringLiteral("Record ") + typeName);
        // An excluded record returns false, which WriteValue turns into null.
        if (O && O->ExRecs.contains(typeName)) {
            LogI(QStringLiteral("ExcludedRecord"), typeName);
            return false;
        }
        const std::any* a = aValue.asAny();
        if (typeName == QLatin1String("TGUID")) {
            const TGUID* g = a ? std::any_cast<TGUID>(a) : nullptr;
            // A GUID is written as braced upper-case text; a missing value writes the all-zero
            // UUID.
            out.string((g ? g->uuid : QUuid()).toString(QUuid::WithBraces).toUpper());
            return true;
        }
        out.beginObject(0);
        if (t && t->recordInfo && a) {
            for (const FieldInfo& f : t->recordInfo->fields) {
                field = f.name;
                if (O && O->LogInfo)
                    LogI(QStringLiteral("record field ") + f.name);
                // ExFields matches by field name alone, in every record type.
                if (O && O->ExFields.contains(f.name)) {
                    LogI(QStringLiteral("ExcludedRecordField"), f.name);
                    continue;
                }
                // Each field has its own mark, so one failing field is taken back without losing
                // the fields before it.
                const JsonSink::Mark before = out.mark();
                try {
                    out.name(f.name);
                    WriteValue(out, f.get(*a).withType(f.type));
                } catch (...) {
                    out.rollback(before);
                    LogE(typeName, f.name);
                    vyrn().error(QStringLiteral("Serialize ") + typeName + u'.' + f.name, currentExceptionText());
                    if (O && O->IncErrors) {
                        out.name(f.name);
                        out.string(QStringLiteral("Serial Error"));
                    }
                }
            }
        }
        out.end();
        return true;
    } catch (...) {
        const QString m = currentExceptionText();
        // field holds the last field reached; a failure before any field names the record only.
        throw EJsonSerializeError(field.isEmpty()
                                      ? QStringLiteral("Serialize Error -> Record (%1)").arg(m)
                                      : QStringLiteral("Serialize Error -> Record property \"%1\" (%2)").arg(field, m));
    }
}
