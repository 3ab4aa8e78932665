/*
 * Builds and reads type descriptions: kind names, enumeration name tables, the Boolean type, set
 * text in both directions, record field lookup, and the TypeInfo objects made for properties that
 * live for the whole process.
 */
#include "core/reflection/reflect.h"

#include <mutex>

QString typeKindName(TypeKind k)
{
    // Listed in the order of TypeKind, so a kind's number is its index; a number past the table
    // gives an empty name.
    static const char* const names[] = {
        "tkUnknown", "tkInteger",  "tkChar",    "tkEnumeration", "tkFloat",   "tkString",   "tkSet",    "tkClass",
        "tkMethod",  "tkWChar",    "tkLString", "tkWString",     "tkVariant", "tkArray",    "tkRecord", "tkInterface",
        "tkInt64",   "tkDynArray", "tkUString", "tkClassRef",    "tkPointer", "tkProcedure"};
    const auto i = std::size_t(k);
    return i < std::size(names) ? QString::fromLatin1(names[i]) : QString();
}

EnumInfo::EnumInfo(const char* typeName, const char* names) : m_name(QString::fromUtf8(typeName))
{
    // An entry's value is its position. Example: ZR_ENUM(TLevel, xNormal, xError, xWarn) passes
    // "xNormal, xError, xWarn", giving xNormal=0, xError=1, xWarn=2; an entry "b = 5" keeps only
    // the name b and takes its position as its value.
    for (const QString& n : QString::fromUtf8(names).split(u',', Qt::SkipEmptyParts)) {
        // "a = 0" forms keep only the name
        m_names << n.section(u'=', 0, 0).trimmed();
    }
}

EnumInfo::EnumInfo(QString typeName, QStringList names) : m_name(std::move(typeName)), m_names(std::move(names))
{}

QString EnumInfo::nameOf(qint64 value) const
{
    return value >= 0 && value < m_names.size() ? m_names[int(value)] : QString();
}

int EnumInfo::valueOf(QStringView name) const
{
    for (int i = 0; i < m_names.size(); ++i)
        if (name.compare(m_names[i], Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const EnumInfo& booleanEnumInfo()
{
    static const EnumInfo info(QStringLiteral("Boolean"), {QStringLiteral("False"), QStringLiteral("True")});
    return info;
}

QString TypeInfo::typeName() const
{
    if (name.isEmpty() && classInfo)
        return classInfo()->name();
    return name;
}

const TypeInfo* ReflectTraits<bool>::type()
{
    // Built once on first use, so every call returns the same pointer.
    static const TypeInfo* t = [] {
        auto* ti = new TypeInfo;
        ti->kind = TypeKind::Enumeration;
        ti->name = QStringLiteral("Boolean");
        ti->enumInfo = &booleanEnumInfo();
        return ti;
    }();
    return t;
}

QString setToString(const EnumInfo& e, quint64 bits, bool brackets)
{
    QStringList parts;
    // Bits past the enumeration's count or past bit 63 are left out. Example: bits 5 (binary 101)
    // over a, b, c gives [a,c].
    for (int i = 0; i < e.count() && i < 64; ++i)
        if (bits & (quint64(1) << i))
            parts << e.names()[i];
    const QString body = parts.join(u',');
    return brackets ? u'[' + body + u']' : body;
}

bool stringToSet(const EnumInfo& e, QStringView text, quint64* bits)
{
    QStringView t = text.trimmed();
    // Brackets are optional and blank parts are skipped, so "" and "[]" both give the empty set.
    // An unknown name fails and leaves *bits as it was.
    if (t.startsWith(u'[') && t.endsWith(u']'))
        t = t.mid(1, t.size() - 2);
    quint64 result = 0;
    for (QStringView part : t.split(u',')) {
        part = part.trimmed();
        if (part.isEmpty())
            continue;
        const int v = e.valueOf(part);
        if (v < 0 || v >= 64)
            return false;
        result |= quint64(1) << v;
    }
    *bits = result;
    return true;
}

const FieldInfo* RecordInfo::field(QStringView n) const
{
    for (const FieldInfo& f : fields)
        if (n.compare(f.name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

namespace reflect_detail {
const TypeInfo* makeType(TypeKind k, const char* name)
{
    auto* t = new TypeInfo; // lives for the process, like the class descriptions
    t->kind = k;
    t->name = QString::fromUtf8(name);
    return t;
}
} // namespace reflect_detail

PropBuilder& PropBuilder::typeName(const QString& n)
{
    // The copy is taken from the current type, or from a fresh Unknown type when there is none.
    // ownType keeps the copy alive for as long as m_p exists, while type points at it.
    auto t = std::make_shared<TypeInfo>(m_p.type ? *m_p.type : TypeInfo {});
    // The renamed copy keeps the kind and the details; only the name differs.
    t->name = n;
    m_p.ownType = t;
    m_p.type = t.get();
    return *this;
}
