// The worker's reading steps: filling existing objects, records, arrays and lists from a
// document, driven by the object's properties.
#include "core/exceptiontext.h"
#include "core/reflection/objectlist.h"
#include "core/reflection/reflect.h"
#include "core/reflection/valuefit.h"
#include "core/serializer/trttijson.h"
#include "core/serializer/txliststring.h"

#include <QSet>

#include <charconv>
#include <cmath>

#include <memory>

namespace {
// The original's dequoting: the text inside a leading double quote up to the next single one
// (a doubled quote stands for one); a text that only starts with a quote and runs to the end,
// or leaves nothing inside, stays as it was unless it also ends with one.
QString unquote(const QString& s)
{
    // Example: "ab""c" (the doubled quote inside) gives ab"c, and "a"b gives a, since the text
    // after the closing quote is dropped. A text that does not start with a quote is returned as
    // it is.
    if (!s.startsWith(u'"'))
        return s;
    QString inner;
    qsizetype i = 1;
    bool closed = false;
    while (i < s.size()) {
        if (s[i] == u'"') {
            if (i + 1 < s.size() && s[i + 1] == u'"') {
                inner += u'"';
                i += 2;
                continue;
            }
            closed = true;
            ++i;
            break;
        }
        inner += s[i++];
    }
    // True when no closing quote was found, or when the closing quote is the last character.
    const bool nothingFollows = !closed || i >= s.size();
    // Example: "abc with no closing quote comes back as it was. A lone " and the text "" both
    // start and end with a quote, so they give an empty inner text.
    if ((inner.isEmpty() || nothingFollows) && !(s.size() > 0 && s.endsWith(u'"') && s.startsWith(u'"')))
        return s;
    return inner;
}

bool nodeTextToInt64(QStringView s, qint64* v)
{
    // A plain decimal of up to 18 digits (what a document holds) is read here; everything
    // else as Qt reads it.
    const qsizetype n = s.size();
    const QChar* c = s.constData();
    const qsizetype first = n > 0 && c[0] == u'-' ? 1 : 0;
    // At most 18 digits stay below 10^18, so acc cannot overflow a qint64. Example: "-42" gives
    // first 1, acc 42 and *v -42.
    if (n > first && n - first <= 18) {
        qint64 acc = 0;
        qsizetype i = first;
        for (; i < n && c[i].unicode() >= u'0' && c[i].unicode() <= u'9'; ++i)
            acc = acc * 10 + (c[i].unicode() - u'0');
        // Only when every character after the sign was an ASCII digit. "12a" and " 7" fall through
        // to Qt's reading.
        if (i == n) {
            *v = first ? -acc : acc;
            return true;
        }
    }
    const QStringView t = s.trimmed();
    bool ok = false;
    *v = t.toLongLong(&ok, 10);
    if (ok)
        return true;
    QString hex;
    bool negative = false;
    QStringView rest(t);
    if (rest.startsWith(u'-')) {
        negative = true;
        rest = rest.mid(1);
    }
    // Hex is taken after a '$' or "0x"/"0X" prefix, with an optional leading minus. Example:
    // "-$1F" gives 31, which is then negated to -31.
    if (rest.startsWith(u'$'))
        hex = rest.mid(1).toString();
    else if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        hex = rest.mid(2).toString();
    else
        return false;
    *v = hex.toLongLong(&ok, 16);
    if (negative)
        *v = -*v;
    return ok;
}

// "true" and "false" are matched in any case. Any other text must read as a number, and a non-zero
// one is true: "0.0" gives false and "2" gives true, while "yes" fails.
bool textToBool(const QString& s, bool* b)
{
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        *b = true;
        return true;
    }
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        *b = false;
        return true;
    }
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    if (!ok)
        return false;
    *b = d != 0;
    return true;
}

// The text as a double without any locale. Plain decimal tokens (what a number in a document
// looks like) are read by from_chars; everything else as Qt reads it.
double nodeTextToDouble(QStringView t, bool* ok)
{
    char buf[64];
    const qsizetype n = t.size();
    // Only tokens of at most 64 characters that start with a digit or '-' take the from_chars
    // path. ".5", "+1" and longer texts go to Qt.
    bool plain = n > 0 && n <= qsizetype(sizeof buf) && (t[0].isDigit() || t[0] == u'-');
    for (qsizetype i = 0; plain && i < n; ++i) {
        const char16_t c = t[i].unicode();
        // A '+' counts only right after an exponent mark, so "1e+5" stays plain and "1+5" does
        // not.
        plain = (c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'-' ||
            (c == u'+' && i > 0 && (t[i - 1] == u'e' || t[i - 1] == u'E'));
        buf[i] = char(c);
    }
    if (plain) {
        double d = 0;
        const auto r = std::from_chars(buf, buf + n, d, std::chars_format::general);
        // The whole buffer must be consumed and the result finite. "1-2" stops early, and "1e999"
        // is out of range, so both are passed on to Qt's reading.
        if (r.ec == std::errc() && r.ptr == buf + n && std::isfinite(d)) {
            *ok = true;
            return d;
        }
    }
    return t.toDouble(ok);
}

// Throws with the expected kind in the message, e.g. "JSON value is not an array".
[[noreturn]] void notOfKind(const char* what)
{
    throw EJsonDeserializeError(QStringLiteral("JSON value is not %1").arg(QLatin1String(what)));
}

// Finds the members an object's walk asks for, one after the other. A document written from such
// an object holds them in the walk's order: each is looked for from just after the members found
// before it, not from the first member on. Those before that point were all found for other
// names of the walk, which are all unlike this one, so the first match from there is the first in
// the document, as JsonNode::member gives it. Where the walk has two names alike, or the document
// is no index, every look-up starts at the first member.
template<class N> class MemberFinder {
public:
    // The third argument is ignored: every find is the node's own member look-up, in any order.
    MemberFinder(const N& object, bool caseSensitive, bool) : m_object(object), m_caseSensitive(caseSensitive) {}
    const N* find(const QString& name) const { return m_object.member(name, m_caseSensitive); }

private:
    const N& m_object;
    bool m_caseSensitive;
};

template<> class MemberFinder<JsonIndex::Value> {
public:
    using Value = JsonIndex::Value;
    // Ordered scanning is used only when the walk's names are all distinct and the value is an
    // object. m_next starts at the first member.
    MemberFinder(const Value& object, bool caseSensitive, bool distinctNames)
        : m_object(object), m_caseSensitive(caseSensitive), m_ordered(distinctNames && object.isObject()),
          m_next(object.items().begin()), m_end(object.items().end())
    {}
    const Value* find(const QString& name)
    {
        if (!m_ordered)
            return m_object.member(name, m_caseSensitive);
        for (auto it = m_next; it != m_end; ++it) {
            if (!JsonNode::sameName((*it).name(), name, m_caseSensitive))
                continue;
            // m_next moves only when the match sits exactly at it. Example: with members a, b, c
            // and look-ups a, c, b, finding a moves m_next to b. Finding c further on leaves
            // m_next at b, so b is still found next.
            if (it == m_next)
                ++m_next; // every member before the next one was found for another name
            return &*it;
        }
        // Members before m_next were matched for other, distinct names, so a name not found from
        // m_next on is not in the object.
        return nullptr;
    }

private:
    const Value& m_object;
    bool m_caseSensitive;
    bool m_ordered;
    JsonIndex::Items::Iterator m_next;
    JsonIndex::Items::Iterator m_end;
};

bool isStringKind(TypeKind k)
{
    return k == TypeKind::String || k == TypeKind::LString || k == TypeKind::WString || k == TypeKind::UString;
}

// A number token's integer value, as DeserializeType would read the token's text.
bool tokenInteger(const JsonNode& n, qint64* v)
{
    // Only Number tokens count, and they are read with the same routine DeserializeType uses, so
    // the quick and slow paths give the same integer. A quoted "12" returns false here.
    return n.kind() == JsonNode::Kind::Number && nodeTextToInt64(n.text(), v);
}

bool tokenInteger(const JsonIndex::Value& n, qint64* v)
{
    // Numbers the index does not hold as integers, such as fractions, return false and fall to the
    // slow path.
    if (!n.isInteger())
        return false;
    *v = n.integer();
    return true;
}

bool tokenDouble(const JsonNode& n, double* d)
{
    bool ok = false;
    // ok stays false for anything that is not a Number, so the caller falls back to
    // DeserializeType.
    if (n.kind() == JsonNode::Kind::Number)
        *d = nodeTextToDouble(QStringView(n.text()).trimmed(), &ok);
    return ok;
}

bool tokenDouble(const JsonIndex::Value& n, double* d)
{
    if (n.isInteger()) {
        *d = double(n.integer()); // rounded to the nearest, as from_chars rounds its digits
        return true;
    }
    bool ok = false;
    if (n.kind() == JsonNode::Kind::Number)
        *d = nodeTextToDouble(n.textView().trimmed(), &ok);
    return ok;
}
} // namespace

const JsonNode* TRTTIJson::GetJsonPairValueByName(const JsonNode& aJson, const QString& aName) const
{
    return aJson.member(aName, UseJsonCaseSense);
}

std::optional<TRTTIJson::JsonPair> TRTTIJson::GetJsonPairByName(const JsonNode& aJson, const QString& aName) const
{
    const JsonNode* value = GetJsonPairValueByName(aJson, aName);
    if (!value)
        return std::nullopt;
    // The name is found by position: the member's offset in items() indexes names(). Example: a
    // value at items()[2] pairs with names()[2]. This needs member to return a pointer into
    // items() and names() to run parallel to it.
    return JsonPair {aJson.names()[std::size_t(value - aJson.items().data())], value};
}

TObject* TRTTIJson::DeserializeClass(const ClassInfo& aType, const JsonNode* aJson)
{
    return deserializeClass(aType, aJson);
}

TObject* TRTTIJson::DeserializeClass(const ClassInfo& aType, const JsonIndex::Value* aJson)
{
    return deserializeClass(aType, aJson);
}

TObject* TRTTIJson::DeserializeObject(TObject* aObject, const JsonNode* aJson)
{
    return deserializeObject(aObject, aJson);
}

TObject* TRTTIJson::DeserializeObject(TObject* aObject, const JsonIndex::Value* aJson)
{
    return deserializeObject(aObject, aJson);
}

TObject* TRTTIJson::DeserializeList(TObject* aObject, const QString& aName, const JsonNode* aJson)
{
    return deserializeList(aObject, aName, aJson);
}

template<class N> TObject* TRTTIJson::deserializeClass(const ClassInfo& aType, const N* aJson)
{
    // A missing value, a JSON null or an object with no members makes no instance and gives
    // nullptr.
    if (!aJson || aJson->isNull() || (aJson->isObject() && aJson->count() == 0))
        return nullptr;
    std::unique_ptr<TObject> o(aType.newInstance());
    if (!o)
        return nullptr;
    // On any exception the unique_ptr deletes the partly filled instance, and the error is
    // rethrown with the class name in front.
    try {
        deserializeObject(o.get(), aJson);
    } catch (...) {
        throw EJsonDeserializeError(
            QStringLiteral("Deserialize error class \"%1\" : %2").arg(aType.name(), currentExceptionText()));
    }
    // The caller owns the returned object.
    return o.release();
}

const TRTTIJson::ClassWalk& TRTTIJson::readWalk(const ClassInfo& cls)
{
    auto it = m_readWalks.find(&cls);
    if (it != m_readWalks.end())
        return it->second;
    // Each class's read walk is built once with makeWalk(cls, false) and then reused from
    // m_readWalks.
    return m_readWalks.emplace(&cls, makeWalk(cls, false)).first->second;
}

template<class N> TObject* TRTTIJson::deserializeObject(TObject* aObject, const N* aJson)
{
    // The same empty inputs as in deserializeClass leave the object as it was.
    if (!aObject || !aJson || aJson->isNull() || (aJson->isObject() && aJson->count() == 0))
        return aObject;
    const ClassWalk& walk = readWalk(aObject->classInfo());
    // A generic list class is read as a whole: from a "List" member, or from the value itself when
    // that is the array.
    if (walk.genericList) {
        deserializeList(aObject, QStringLiteral("List"), aJson);
        return aObject;
    }
    const QString& className = walk.className;
    // A single finder serves the whole loop, so the ordered look-up depends on entries being
    // visited in the walk's order.
    MemberFinder<N> members(*aJson, UseJsonCaseSense, walk.distinctMembers);
    try {
        for (const WalkEntry& entry : walk.entries) {
            const PropInfo& p = *entry.prop;
            // At the slPublicProperty level takesPart decides for each object; at other levels
            // only published or list entries are read.
            const bool takes = SerializeLevel == TSerializeLevel::slPublicProperty ? takesPart(aObject, p)
                                                                                   : entry.published || entry.isList;
            if (!takes || !p.hasGetter())
                continue;
            const bool isList = entry.isList;
            // An object held by the property is filled in place, so it needs no setter.
            const bool inPlace = p.kind() == TypeKind::Class && !hasFlag(p.flags, PropFlag::ReadOnly);
            if (!p.hasSetter() && !isList && !inPlace)
                continue;
            if (!p.isStored())
                continue;
            if (!entry.nameAllowed || !xIsAllowed(aObject, p.name, p, QString()))
                continue;
            if (O && O->LogInfo)
                LogI(className, p.name);
            const QString& member = entry.member;
            // What the property holds now is read only where it is filled in place.
            const auto current = [&] { return p.get(aObject).withType(p.type); };
            if (isList) {
                // The list member is looked up by its name inside deserializeList, on the whole
                // object value.
                deserializeList(aObject, member, aJson);
            } else if (p.kind() == TypeKind::Class) {
                TObject* held = current().toObject();
                if (!held) {
                    // An empty object property gets a fresh instance of its class. It is kept only
                    // if the setter accepts it; otherwise the unique_ptr deletes it.
                    if (const ClassInfo* pc = p.propertyClass()) {
                        std::unique_ptr<TObject> made(pc->newInstance());
                        if (made && p.set(aObject, TValue(made.get()).withType(p.type)))
                            held = made.release();
                    }
                }
                // A held generic list is filled from the member found case-sensitively, outside
                // the finder. An absent member arrives as null and leaves the list unchanged.
                if (held && IsGenericList(held))
                    deserializeList(held, QStringLiteral("List"), aJson->member(member, true));
                else
                    DeserializeProperty(aObject, p, members.find(member));
            } else if (entry.genericXArray) { // the property's type, which the value carries
                // Records marked genericXArray are filled through their fArray field by
                // DeserializeXArray.
                DeserializeXArray(aObject, current(), p, member, *aJson);
            } else {
                DeserializeProperty(aObject, p, members.find(member));
            }
        }
    } catch (...) {
        // Nested failures stack their prefixes, e.g. "Deserialize error for object "A" :
        // Deserialize error type ..."
        throw EJsonDeserializeError(
            QStringLiteral("Deserialize error for object \"%1\" : %2").arg(className, currentExceptionText()));
    }
    return aObject;
}

template<class N> void TRTTIJson::DeserializeProperty(TObject* aObject, const PropInfo& p, const N* aMember)
{
    const N* m = aMember;
    // A member that is absent from the document leaves the property untouched.
    if (!m)
        return;
    // Only objects and records are filled from what the property holds now.
    const auto current = [&] { return p.get(aObject).withType(p.type); };
    TValue result;
    switch (p.kind()) {
    case TypeKind::Class: {
        if (m->isNull())
            return;
        if (!m->isObject())
            notOfKind("an object");
        // An object the property already holds is filled in place and never replaced.
        if (TObject* held = current().toObject()) {
            deserializeObject(held, m);
            return;
        }
        const ClassInfo* pc = p.propertyClass();
        if (!pc)
            return;
        // deserializeClass returns nullptr for an empty object, so nothing is set. A made object
        // that the setter rejects is deleted here.
        if (TObject* made = deserializeClass(*pc, m)) {
            if (!p.set(aObject, TValue(made).withType(p.type)))
                delete made;
        }
        return;
    }
    case TypeKind::Record: {
        // GUIDs come from the escaped text with one pair of surrounding quotes stripped. A null
        // result is accepted only when the text is exactly the braced form of a null QUuid.
        if (p.typeName() == QLatin1String("TGUID")) {
            QString text = m->escapedText();
            if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'))
                text = text.mid(1, text.size() - 2);
            const QUuid id = QUuid::fromString(text);
            if (id.isNull() && text != QUuid().toString(QUuid::WithBraces))
                throw EJsonDeserializeError(QStringLiteral("'%1' is not a valid GUID value").arg(text));
            result = TValue::ofAny(p.type, std::any(TGUID {id}));
            break;
        }
        if (!m->isObject())
            notOfKind("an object");
        // The record starts from the property's current value, so fields missing from the document
        // keep what they held.
        result = DeserializeRecord(current(), aObject, *m);
        break;
    }
    case TypeKind::DynArray:
        if (m->isNull())
            return;
        if (!m->isArray())
            notOfKind("an array");
        // No elements is an empty value: the property keeps what it holds.
        result = DeserializeDynArray(p.type, aObject, *m);
        break;
    default:
        if (quickScalar(p.kind(), p.type, *m, &result)) {
            // What quickScalar gives fits the member: set would only check it again.
            if (p.hasSetter())
                p.setter(aObject, result);
            return;
        }
        // String kinds get the member's value text; other kinds get the escaped text, which
        // unquote in DeserializeType strips.
        result = DeserializeType(aObject, p.kind(), p.type, isStringKind(p.kind()) ? m->valueText() : m->escapedText());
        break;
    }
    // An empty result, such as a null date or an unknown kind, leaves the property as it was.
    if (!result.isEmpty())
        p.set(aObject, result);
}

bool TRTTIJson::integerFitsType(const TypeInfo* t, qint64 v)
{
    // Caches the range of the last type asked about; a null type has its range worked out again on
    // every call.
    if (t != m_intType || !t) {
        integerRange(t, &m_intLowest, &m_intHighest);
        m_intType = t;
    }
    return v >= m_intLowest && v <= m_intHighest;
}

// Returns false to send the value to DeserializeType's slower, text-based reading.
template<class N> bool TRTTIJson::quickScalar(TypeKind aKind, const TypeInfo* aType, const N& aJson, TValue* aResult)
{
    switch (aKind) {
    case TypeKind::String:
    case TypeKind::LString:
    case TypeKind::WString:
    case TypeKind::UString: {
        // A text in quotes of its own is dequoted by DeserializeType.
        QString text = aJson.valueText();
        // Text that begins with a quote goes the slow way, so unquote removes the quotes.
        if (text.startsWith(u'"'))
            return false;
        *aResult = TValue(text).withType(aType);
        return true;
    }
    case TypeKind::Integer:
    case TypeKind::Int64: {
        qint64 v = 0;
        // Integer values must fit the type's range, or the slow path reports the error; Int64
        // values are not range-checked here.
        if (!tokenInteger(aJson, &v) || (aKind == TypeKind::Integer && !integerFitsType(aType, v)))
            return false;
        *aResult = TValue::ordinal(aType, v);
        return true;
    }
    case TypeKind::Float: {
        double d = 0;
        // Types for which floatDateKind gives non-zero are parsed from text on the slow path.
        if (floatDateKind(aType) != 0 || !tokenDouble(aJson, &d))
            return false;
        *aResult = TValue(d).withType(aType);
        return true;
    }
    case TypeKind::Enumeration: {
        const EnumInfo* e = aType ? aType->enumInfo : nullptr;
        // Only a JSON true or false, for a boolean-like enumeration or one with no enum info, is
        // taken here. A quoted "true" goes the slow way.
        if (aJson.kind() != JsonNode::Kind::Boolean || (e && !e->isBoolean()))
            return false;
        *aResult = TValue::ordinal(aType, aJson.toBool() ? 1 : 0);
        return true;
    }
    default:
        return false;
    }
}

TValue TRTTIJson::DeserializeType(TObject* aObject, TypeKind aKind, const TypeInfo* aType, const QString& aValue)
{
    const QString typeName = aType ? aType->typeName() : QString();
    try {
        const QString text = unquote(aValue);
        switch (aKind) {
        case TypeKind::Integer:
        case TypeKind::Int64: {
            qint64 v = 0;
            if (!nodeTextToInt64(text, &v))
                throw EJsonDeserializeError(QStringLiteral("'%1' is not a valid integer value").arg(text));
            if (aKind == TypeKind::Integer && !integerFits(aType, v))
                throw EJsonDeserializeError(QStringLiteral("'%1' is out of the range of %2").arg(text, typeName));
            return TValue::ordinal(aType, v);
        }
        case TypeKind::Char:
        case TypeKind::WChar:
            // Exactly one UTF-16 unit; an empty text or a surrogate pair is rejected.
            if (text.size() != 1)
                throw EJsonDeserializeError(QStringLiteral("'%1' is not a single character").arg(text));
            return TValue::ordinal(aType, text[0].unicode());
        case TypeKind::String:
        case TypeKind::LString:
        case TypeKind::WString:
        case TypeKind::UString:
            return TValue(text).withType(aType);
        case TypeKind::Enumeration: {
            const EnumInfo* e = aType ? aType->enumInfo : nullptr;
            // With no enum info the value is read as a boolean.
            if (!e || e->isBoolean()) {
                bool b = false;
                if (!textToBool(text, &b))
                    throw EJsonDeserializeError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
                return TValue::ordinal(aType, b ? 1 : 0);
            }
            bool isNumber = false;
            // A decimal text is taken as the ordinal; any other text is looked up by name.
            // Example: for an enumeration of three values, "2" is accepted and "3" fails the range
            // check below.
            const qint64 n = text.toLongLong(&isNumber, 10);
            const qint64 v = isNumber ? n : e->valueOf(text);
            if (v < 0 || v >= e->count())
                throw EJsonDeserializeError(QStringLiteral("'%1' is not a value of %2").arg(text, e->name()));
            return TValue::ordinal(aType, v);
        }
        case TypeKind::Float: {
            const bool isNull = text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
            if (typeName == QLatin1String("TDateTime") || typeName == QLatin1String("TDate")) {
                // A null date gives an empty value, so the caller leaves the property unchanged.
                if (isNull)
                    return TValue();
                double d = 0;
                if (!serialDateTimeFromText(text, &d) || !fitsType(aType, TValue(d).withType(aType)))
                    throw EJsonDeserializeError(QStringLiteral("'%1' is not a valid date and time").arg(text));
                return TValue(d).withType(aType);
            }
            if (typeName == QLatin1String("TTime")) {
                double d = 0;
                // The text is prefixed with the date 1899-12-30 so it parses as a full date and
                // time: "10:30" becomes "1899-12-30T10:30".
                if (!serialDateTimeFromText(QStringLiteral("1899-12-30T") + text, &d))
                    throw EJsonDeserializeError(QStringLiteral("'%1' is not a valid time").arg(text));
                return TValue(d).withType(aType);
            }
            // No locale: "." is the separator whatever the user's settings say.
            bool ok = false;
            const double d = nodeTextToDouble(text.trimmed(), &ok);
            if (!ok)
                throw EJsonDeserializeError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
            return TValue(d).withType(aType);
        }
        case TypeKind::Set: {
            quint64 bits = 0;
            // The set's text is parsed against its enumeration into a bit mask, which is stored as
            // the ordinal.
            if (!aType || !aType->enumInfo || !stringToSet(*aType->enumInfo, text, &bits))
                throw EJsonDeserializeError(QStringLiteral("'%1' is not a valid set value").arg(text));
            return TValue::ordinal(aType, qint64(bits));
        }
        default:
            // Other kinds give an empty value, which callers treat as nothing read.
            return TValue();
        }
    } catch (...) {
        // Errors are rethrown prefixed with the object's class name and the type name.
        throw EJsonDeserializeError(
            QStringLiteral("Deserialize error type \"%1.%2\" : %3")
                .arg(aObject ? aObject->ClassName() : QString(), typeName, currentExceptionText()));
    }
}

template<class N> TValue TRTTIJson::DeserializeDynArray(const TypeInfo* aType, TObject* aObject, const N& aJsonArray)
{
    // A missing array, a missing element type or array operations, or no elements, gives an empty
    // value.
    if (!aType || !aType->element || !aType->arrayOps || !aJsonArray.isArray() || aJsonArray.count() == 0)
        return TValue();
    const TypeInfo* et = aType->element;
    // The array is made at full size first; i follows each element's position, so a skipped
    // element keeps its default slot.
    std::any arr = aType->arrayOps->make(aJsonArray.count());
    int i = -1;
    for (const N& e : aJsonArray.items()) {
        ++i;
        TValue v;
        switch (et->kind) {
        case TypeKind::Class:
            // Class elements that are not JSON objects stay at the default; deserializeClass may
            // also return null for an empty object.
            if (e.isObject())
                if (const ClassInfo* c = et->declaredClass())
                    v = TValue(deserializeClass(*c, &e)).withType(et);
            break;
        case TypeKind::Record:
            if (!e.isObject())
                notOfKind("an object");
            // Record elements start from the record type's default value, or an empty any when the
            // type has no record info.
            v = DeserializeRecord(TValue::ofAny(et, et->recordInfo ? et->recordInfo->makeDefault() : std::any()),
                                  aObject, e);
            break;
        case TypeKind::Method:
        case TypeKind::Interface:
        case TypeKind::ClassRef:
        case TypeKind::Pointer:
        case TypeKind::Procedure:
            // Elements of these kinds are not read, and their slots keep the default.
            break;
        default:
            if (!quickScalar(et->kind, et, e, &v))
                v = DeserializeType(aObject, et->kind, et, e.valueText());
            break;
        }
        // An empty value leaves that slot as make created it.
        if (!v.isEmpty())
            aType->arrayOps->set(arr, i, v);
    }
    return TValue::ofAny(aType, std::move(arr));
}

template<class N> TValue TRTTIJson::DeserializeRecord(const TValue& aRecord, TObject* aObject, const N& aJson)
{
    const TypeInfo* t = aRecord.type();
    // A value with no record info is returned unchanged.
    if (!t || !t->recordInfo)
        return aRecord;
    // Starts from a copy of the current record, or from the default when the value holds none.
    std::any rec = aRecord.asAny() ? *aRecord.asAny() : t->recordInfo->makeDefault();
    for (const FieldInfo& f : t->recordInfo->fields) {
        // Fields with no member in the document keep their value.
        const N* m = aJson.member(f.name, UseJsonCaseSense);
        if (!m)
            continue;
        TValue v;
        switch (f.type ? f.type->kind : TypeKind::Unknown) {
        case TypeKind::Class: {
            if (!m->isObject())
                notOfKind("an object");
            const TValue cur = f.get(rec).withType(f.type);
            if (TObject* held = cur.toObject()) {
                deserializeObject(held, m);
                // An object held in the field is filled in place; continue skips the set below,
                // since the record keeps the same object.
                continue;
            }
            if (const ClassInfo* c = f.type->declaredClass())
                v = TValue(deserializeClass(*c, m)).withType(f.type);
            break;
        }
        case TypeKind::Record:
            if (!m->isObject())
                notOfKind("an object");
            // A nested record is filled from the field's current value, recursively.
            v = DeserializeRecord(f.get(rec).withType(f.type), aObject, *m);
            break;
        case TypeKind::DynArray:
            if (!m->isArray())
                notOfKind("an array");
            v = DeserializeDynArray(f.type, aObject, *m);
            break;
        case TypeKind::String:
        case TypeKind::LString:
        case TypeKind::WString:
        case TypeKind::UString:
            if (!quickScalar(f.type->kind, f.type, *m, &v))
                v = DeserializeType(aObject, f.type->kind, f.type, m->valueText());
            break;
        default:
            // A field with no type counts as Unknown: the quick path fails and DeserializeType
            // returns empty, so the field is unchanged.
            if (!quickScalar(f.type ? f.type->kind : TypeKind::Unknown, f.type, *m, &v))
                v = DeserializeType(aObject, f.type ? f.type->kind : TypeKind::Unknown, f.type, m->escapedText());
            break;
        }
        if (!v.isEmpty())
            f.set(rec, v);
    }
    return TValue::ofAny(t, std::move(rec));
}

template<class N> TObject* TRTTIJson::deserializeList(TObject* aObject, const QString& aName, const N* aJson)
{
    auto* objects = dynamic_cast<IObjectContainer*>(aObject);
    auto* values = dynamic_cast<IValueContainer*>(aObject);
    // Objects that are neither kind of container, or a null value, are left untouched.
    if ((!objects && !values) || !aJson || aJson->isNull())
        return aObject;
    const N* arr = aJson;
    // Example: {"List":[1,2]} gives the inner array. An object without that member stays an object
    // and fails the array check.
    if (aJson->isObject())
        if (const N* m = aJson->member(aName, UseJsonCaseSense))
            arr = m;
    if (!arr->isArray())
        throw EJsonDeserializeError(QStringLiteral("Not valid value for \"%1\" List").arg(aName));
    // An empty array does not clear the list.
    if (arr->count() == 0)
        return aObject;
    if (objects) {
        // Made in full before the list changes, so a failing element leaves the list as it was.
        std::vector<std::unique_ptr<TObject>> made;
        // A non-object element becomes a null entry. An object that AddObject refuses is deleted
        // with made.
        made.reserve(size_t(arr->count()));
        for (const N& e : arr->items())
            made.emplace_back(e.isObject() ? deserializeClass(objects->ElementClass(), &e) : nullptr);
        objects->Clear();
        for (auto& o : made)
            if (objects->AddObject(o.get()))
                o.release(); // NOLINT(bugprone-unused-return-value): the list owns it now
        return aObject;
    }
    std::vector<TValue> read;
    for (const N& e : arr->items()) {
        // Every element is checked before Clear, so a nested value leaves the list as it was.
        if (e.isArray() || e.isObject())
            notOfKind("a simple value");
        read.push_back(TValue(e.valueText()));
    }
    values->Clear();
    // Texts for a TXListString go through Add, so its sorting and duplicate rules apply. A refused
    // duplicate is dropped without an error.
    auto* strings = GetGenericListType(aObject) == gtxListString ? dynamic_cast<TXListString*>(aObject) : nullptr;
    for (const TValue& v : read) {
        if (strings)
            strings->Add(v.toString());
        else
            values->AddValue(v);
    }
    return aObject;
}

template<class N>
void TRTTIJson::DeserializeXArray(TObject* Instance, const TValue& aRecord, const PropInfo& p, const QString& aName,
                                  const N& aJson)
{
    TValue rec = aRecord;
    const TypeInfo* t = aRecord.type();
    // Only a record with a dynamic-array field named fArray is read. Otherwise, or when the member
    // is absent, the record is set back as it was given.
    const FieldInfo* f = t && t->recordInfo ? t->recordInfo->field(u"fArray") : nullptr;
    const N* m = aJson.member(aName, UseJsonCaseSense);
    if (f && m && f->type && f->type->kind == TypeKind::DynArray) {
        if (!m->isArray())
            notOfKind("an array");
        // A null object is passed, so errors in the elements name no class.
        const TValue arr = DeserializeDynArray(f->type, nullptr, *m);
        // An empty array leaves the record's own fArray in place.
        if (!arr.isEmpty()) {
            std::any a = aRecord.asAny() ? *aRecord.asAny() : t->recordInfo->makeDefault();
            f->set(a, arr);
            rec = TValue::ofAny(t, std::move(a));
        }
    }
    p.set(Instance, rec);
}
